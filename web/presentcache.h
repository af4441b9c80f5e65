#pragma once

// The sites' present as many pages ask it: one change told to every open
// page brings them all back at once, and each question would be a
// connection of its own to the database the sites share. Here the sites'
// counts and each site's document are read once a change, and at most once
// a second besides (a change whose news was lost still shows within it);
// the questions that come while one is read wait for it. The past (the
// sessions, the key) goes through as it is.

#include "webroutes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class PresentCache : public HistoryData
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // `changes`: the count of changes told so far.
    PresentCache(std::unique_ptr<HistoryData> inner, std::function<uint64_t()> changes,
                 Clock clock = [] { return std::chrono::steady_clock::now(); });

    int64_t eachSession(const SessionFilter &filter, int64_t offset, int64_t limit,
                        const std::function<void(const HistorySession &)> &each) override;
    HistoryKey key() override;
    std::optional<std::vector<SitePresent>> sites() override;
    std::optional<std::string> present(const std::string &site) override;
    std::vector<HostPeriod> hostPeriods(const std::string &host, const std::string &site) override
    {
        return m_inner->hostPeriods(host, site);
    }
    std::vector<SitePeriods> sitePeriods(const std::optional<std::string> &site) override
    {
        return m_inner->sitePeriods(site);
    }

    static constexpr std::chrono::seconds MaxAge{1};
    // Sites are few; past this many documents held, the oldest reads go.
    static constexpr std::size_t MaxSites = 256;

private:
    template <typename T> struct Held
    {
        bool valid = false;
        uint64_t change = 0;
        std::chrono::steady_clock::time_point readAt;
        T value;
    };
    template <typename T> bool fresh(const Held<T> &held, uint64_t change) const;

    std::unique_ptr<HistoryData> m_inner;
    std::function<uint64_t()> m_changes;
    Clock m_clock;
    std::mutex m_sitesMutex, m_presentMutex; // held while reading: one read at a time
    Held<std::optional<std::vector<SitePresent>>> m_sites;
    std::map<std::string, Held<std::optional<std::string>>> m_presents;
};
