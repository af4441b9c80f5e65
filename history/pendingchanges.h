#pragma once

// What the recorder could not write yet: the rows in order, one each (a
// later change of a row already held replaces it in place), so that it
// stays as small as the rows it touches however long the database refuses
// it. Indexed by each row's key: taking in a batch costs that batch's rows,
// not the hundreds of thousands that a day's outage of a large site holds.

#include "sessiontracker.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>

class PendingChanges
{
public:
    // The rows, oldest first, as the store writes them. Notes are not kept.
    const TrackerChanges &rows() const { return m_rows; }
    bool empty() const { return m_rows.empty(); }

    void absorb(const TrackerChanges &more);
    // Drops the oldest rows beyond `sessions` session rows and `periods`
    // host periods; returns how many of each went.
    std::pair<std::size_t, std::size_t> dropOldest(std::size_t sessions, std::size_t periods);
    void clear();

private:
    using SessionKey = std::tuple<std::string, std::string, std::string, int64_t>; // host, user, terminal, login
    using PeriodKey = std::pair<std::string, int64_t>;                              // host, boot

    TrackerChanges m_rows;
    // Positions counted from the first row ever held, so that dropping the
    // oldest moves no index: a row is at its position less the dropped.
    std::map<SessionKey, std::size_t> m_sessionAt;
    std::map<PeriodKey, std::size_t> m_periodAt;
    std::size_t m_sessionsDropped = 0;
    std::size_t m_periodsDropped = 0;
};
