#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <vector>

// Decides which report lines are written and which are only counted: a line
// seen again within a minute of its written copy is counted, and the count
// comes out as "<line> (repeated N times)" once that minute is over. Holds
// one entry per distinct line written in the last minute, no more.
class LineCollapser
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::seconds Window{60};

    // The lines to write now for `line` arriving at `now`, in order: the
    // counts whose minute is over, then `line` unless it is only counted.
    std::vector<std::string> add(const std::string &line, TimePoint now);
    // The counts whose minute is over at `now`.
    std::vector<std::string> expire(TimePoint now);
    // Every count still held, whatever its age; forgets every line.
    std::vector<std::string> flush();

private:
    struct Seen
    {
        TimePoint written;
        long repeats = 0;
    };
    static void emitCount(const std::string &line, const Seen &seen, std::vector<std::string> &out);

    std::map<std::string, Seen> m_seen;
    // The keys of m_seen in the order they were written, oldest first.
    std::deque<std::string> m_order;
};
