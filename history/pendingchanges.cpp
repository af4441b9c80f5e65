/*
 * Merges batches of changes into one row per key and sheds the oldest rows on demand. The maps
 * find a key's row in the vectors through the dropped counts. Rows, maps and counts must therefore
 * change together.
 */
#include "pendingchanges.h"

#include <iterator>

namespace {

std::tuple<std::string, std::string, std::string, int64_t> keyOf(const HistorySession &session)
{
    return {session.host, session.user, session.terminal, session.login};
}

std::pair<std::string, int64_t> keyOf(const HostPeriod &period)
{
    return {period.host, period.boot};
}

} // namespace

void PendingChanges::absorb(const TrackerChanges &more)
{
    for (const HistorySession &session : more.sessions) {
        // A known key keeps its position; the one offered serves a new row alone. With 3 dropped
        // and 5 held it is 8, so index 8 - 3 = 5.
        const auto [at, added] = m_sessionAt.try_emplace(keyOf(session), m_sessionsDropped + m_rows.sessions.size());
        if (added)
            m_rows.sessions.push_back(session);
        else
            m_rows.sessions[at->second - m_sessionsDropped] = session;
    }
    for (std::size_t i = 0; i < more.periods.size(); ++i) {
        const HostPeriod &period = more.periods[i];
        // A batch with fewer last sends than periods is filled up with 0, keeping both vectors
        // equally long.
        const int64_t lastSend = i < more.lastSends.size() ? more.lastSends[i] : 0;
        const auto [at, added] = m_periodAt.try_emplace(keyOf(period), m_periodsDropped + m_rows.periods.size());
        if (added) {
            m_rows.periods.push_back(period);
            m_rows.lastSends.push_back(lastSend);
        } else {
            m_rows.periods[at->second - m_periodsDropped] = period;
            m_rows.lastSends[at->second - m_periodsDropped] = lastSend;
        }
    }
}

std::pair<std::size_t, std::size_t> PendingChanges::dropOldest(std::size_t sessions, std::size_t periods)
{
    // Compared first, as the unsigned subtraction would wrap below zero.
    const std::size_t sessionsOver = m_rows.sessions.size() > sessions ? m_rows.sessions.size() - sessions : 0;
    const std::size_t periodsOver = m_rows.periods.size() > periods ? m_rows.periods.size() - periods : 0;
    // Keys are erased while their rows still exist to build them from.
    for (std::size_t i = 0; i < sessionsOver; ++i)
        m_sessionAt.erase(keyOf(m_rows.sessions[i]));
    for (std::size_t i = 0; i < periodsOver; ++i)
        m_periodAt.erase(keyOf(m_rows.periods[i]));
    const auto front = [](auto &rows, std::size_t count) { rows.erase(rows.begin(), std::next(rows.begin(), std::ptrdiff_t(count))); };
    front(m_rows.sessions, sessionsOver);
    front(m_rows.periods, periodsOver);
    front(m_rows.lastSends, periodsOver);
    m_sessionsDropped += sessionsOver;
    m_periodsDropped += periodsOver;
    return {sessionsOver, periodsOver};
}

// The dropped counts restart at 0 too, matching the emptied maps.
void PendingChanges::clear()
{
    *this = PendingChanges();
}
