/*
 * Collapses repeated lines: each call returns what the caller should write now. m_seen and m_order
 * hold the same lines, the latter oldest first, and must change together.
 */
#include "linecollapser.h"

std::vector<std::string> LineCollapser::add(const std::string &line, TimePoint now)
{
    // Runs first so that due counts precede the new line, and a line whose window is over is
    // written afresh.
    std::vector<std::string> out = expire(now);
    const auto found = m_seen.find(line);
    if (found != m_seen.end()) {
        ++found->second.repeats;
        return out;
    }
    m_seen.emplace(line, Seen{now, 0});
    m_order.push_back(line);
    out.push_back(line);
    return out;
}

std::vector<std::string> LineCollapser::expire(TimePoint now)
{
    std::vector<std::string> out;
    while (!m_order.empty()) {
        const auto found = m_seen.find(m_order.front());
        // Repeats don't renew the written time, so the first entry still inside its window ends
        // the search.
        if (now - found->second.written < Window)
            break;
        emitCount(found->first, found->second, out);
        m_seen.erase(found);
        m_order.pop_front();
    }
    return out;
}

std::vector<std::string> LineCollapser::flush()
{
    std::vector<std::string> out;
    for (const std::string &line : m_order)
        emitCount(line, m_seen.at(line), out);
    m_seen.clear();
    m_order.clear();
    return out;
}

void LineCollapser::emitCount(const std::string &line, const Seen &seen, std::vector<std::string> &out)
{
    // Three copies in one window give the line, then "(repeated 2 times)".
    if (seen.repeats > 0)
        out.push_back(line + " (repeated " + std::to_string(seen.repeats) + " times)");
}
