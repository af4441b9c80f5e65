// The sites' present read once a change and second, however many pages ask:
// a change or a second passed reads again, a failed read is not kept, each
// site's document is its own, and the past (sessions, key, boots) goes
// through untouched.
#include "presentcache.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Stands in for the stored history behind the cache. Each read raises a counter, and the present's
// answers carry that count, so a test can tell a kept answer from a new read.
class CountingHistory : public HistoryData
{
public:
    int64_t eachSession(const SessionFilter &, int64_t, int64_t,
                        const std::function<void(const HistorySession &)> &) override
    {
        ++sessionReads;
        return 0;
    }
    HistoryKey key() override
    {
        ++keyReads;
        return {"k", ""};
    }
    std::optional<std::vector<SitePresent>> sites() override
    {
        ++siteReads;
        // The count goes up before the throw, so a failed read uses up a number as well.
        if (away)
            throw std::runtime_error("cannot connect");
        return std::vector<SitePresent>{{"lab", siteReads, 0, 0, 0, 0}};
    }
    std::optional<std::string> present(const std::string &site) override
    {
        ++presentReads;
        if (away)
            throw std::runtime_error("cannot connect");
        if (site == "moon")
            return std::nullopt;
        // One counter serves all sites: "lab" read first and "town" next give "lab 1" and "town
        // 2".
        return site + " " + std::to_string(presentReads);
    }
    std::vector<HostPeriod> hostPeriods(const std::string &host, const std::string &site) override
    {
        // Both arguments come back in the host's name, which shows that the cache passes them on
        // in the right order.
        return {{host + "@" + site, 100, 200}};
    }
    std::vector<SitePeriods> sitePeriods(const std::optional<std::string> &site) override
    {
        return {{site.value_or("every"), {{"pc1", 300, 400}}}};
    }
    int64_t siteReads = 0, presentReads = 0, sessionReads = 0, keyReads = 0;
    bool away = false;
};

class PresentCacheTest : public testing::Test
{
protected:
    PresentCacheTest()
    {
        auto inner = std::make_unique<CountingHistory>();
        // The plain pointer is taken before the move; the cache owns the object from then on, so
        // it must not be used after the cache is gone.
        history = inner.get();
        // The change count and the clock are read through the fixture's members, so a test moves
        // either by hand and never has to sleep.
        cache = std::make_unique<PresentCache>(std::move(inner), [this] { return changes; }, [this] { return now; });
    }
    CountingHistory *history = nullptr;
    std::unique_ptr<PresentCache> cache;
    uint64_t changes = 0;
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
};

TEST_F(PresentCacheTest, SitesOnceAChangeAndSecond)
{
    for (int page = 0; page < 200; ++page)
        ASSERT_EQ(cache->sites()->at(0).up, 1);
    EXPECT_EQ(history->siteReads, 1);
    ++changes;
    EXPECT_EQ(cache->sites()->at(0).up, 2);
    // At 999 ms the kept answer still serves; one more millisecond makes a full second, which is
    // enough for a new read.
    now += std::chrono::milliseconds(999);
    EXPECT_EQ(cache->sites()->at(0).up, 2);
    now += std::chrono::milliseconds(1);
    EXPECT_EQ(cache->sites()->at(0).up, 3);
    EXPECT_EQ(history->siteReads, 3);
}

TEST_F(PresentCacheTest, EachSiteItsOwnDocument)
{
    EXPECT_EQ(cache->present("lab"), "lab 1");
    EXPECT_EQ(cache->present("town"), "town 2");
    EXPECT_EQ(cache->present("lab"), "lab 1");
    EXPECT_EQ(cache->present("moon"), std::nullopt);
    // That a site is unknown is kept too: lab, town and moon make three reads for five questions.
    EXPECT_EQ(cache->present("moon"), std::nullopt);
    EXPECT_EQ(history->presentReads, 3);
    ++changes;
    // One change makes both kept documents stale, and each is read again only when asked for: town
    // takes 4, lab 5.
    EXPECT_EQ(cache->present("town"), "town 4");
    EXPECT_EQ(cache->present("lab"), "lab 5");
}

TEST_F(PresentCacheTest, FailedReadNotKept)
{
    history->away = true;
    EXPECT_THROW(cache->sites(), std::runtime_error);
    EXPECT_THROW(cache->present("lab"), std::runtime_error);
    history->away = false;
    // The failure took number 1, so a 2 here proves that the next call read again, with neither
    // the clock nor the change count moved.
    EXPECT_EQ(cache->sites()->at(0).up, 2);
    EXPECT_EQ(cache->present("lab"), "lab 2");
}

TEST_F(PresentCacheTest, ThePastGoesThrough)
{
    for (int i = 0; i < 3; ++i) {
        cache->key();
        cache->eachSession({}, 0, -1, [](const HistorySession &) {});
    }
    EXPECT_EQ(history->keyReads, 3);
    EXPECT_EQ(history->sessionReads, 3);
    // A host's boots and the sites' periods are the past too: the cache's
    // own defaults would answer none.
    const std::vector<HostPeriod> boots = cache->hostPeriods("pc-alice", "lab");
    ASSERT_EQ(boots.size(), 1u);
    EXPECT_EQ(boots[0].host, "pc-alice@lab");
    const std::vector<SitePeriods> sites = cache->sitePeriods(std::string("town"));
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0].site, "town");
    EXPECT_EQ(sites[0].periods.at(0).boot, 300);
}

} // namespace
