/*
 * Answers the sites' counts and documents from memory while they are fresh, and asks the inner
 * source otherwise. Both questions lock a mutex of their own, take the change count and the clock,
 * and read only then, so an answer's age includes the time its read took. Sessions and the key go
 * straight through.
 */
#include "presentcache.h"

PresentCache::PresentCache(std::unique_ptr<HistoryData> inner, std::function<uint64_t()> changes, Clock clock)
    : m_inner(std::move(inner)), m_changes(std::move(changes)), m_clock(std::move(clock))
{
}

int64_t PresentCache::eachSession(const SessionFilter &filter, int64_t offset, int64_t limit,
                                  const std::function<void(const HistorySession &)> &each)
{
    return m_inner->eachSession(filter, offset, limit, each);
}

HistoryKey PresentCache::key()
{
    return m_inner->key();
}

template <typename T> bool PresentCache::fresh(const Held<T> &held, uint64_t change) const
{
    return held.valid && held.change == change && m_clock() - held.readAt < MaxAge;
}

// The count is taken before the read: a change told during it makes the
// next question read again. A read that fails is not kept; the next
// question tries again.
std::optional<std::vector<SitePresent>> PresentCache::sites()
{
    const std::lock_guard<std::mutex> lock(m_sitesMutex);
    const uint64_t change = m_changes();
    if (!fresh(m_sites, change)) {
        const auto readAt = m_clock();
        m_sites = {true, change, readAt, m_inner->sites()};
    }
    return m_sites.value;
}

std::optional<std::string> PresentCache::present(const std::string &site)
{
    const std::lock_guard<std::mutex> lock(m_presentMutex);
    const uint64_t change = m_changes();
    auto found = m_presents.find(site);
    if (found != m_presents.end() && fresh(found->second, change))
        return found->second.value;
    const auto readAt = m_clock();
    std::optional<std::string> document = m_inner->present(site);
    if (found == m_presents.end()) {
        // A 257th site empties the whole map first; the sites dropped are read again when next
        // asked for.
        if (m_presents.size() >= MaxSites)
            m_presents.clear();
        found = m_presents.emplace(site, Held<std::optional<std::string>>{}).first;
    }
    // A missing document is held as well, so asking again costs no read while it is fresh.
    found->second = {true, change, readAt, document};
    return document;
}
