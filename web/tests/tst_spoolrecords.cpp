// The spool as the watcher keeps it: file by file it must read as a fresh
// read of the whole directory would, the up rule applied when asked, and
// the office's model made again only when what it shows can have changed.
#include "changesignal.h"
#include "officedata.h"
#include "officeview.h"
#include "spoolfixture.h"
#include "spoolrecords.h"
#include "trwhoclient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

namespace {

constexpr int32_t Now = int32_t(PinnedUnixNow);

struct Shown
{
    std::string host;
    bool up;
    std::vector<std::string> users;
    bool operator==(const Shown &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Shown &s)
{
    out << s.host << (s.up ? " up" : " down");
    for (const std::string &u : s.users)
        out << ' ' << u;
    return out;
}

std::vector<Shown> shown(const SpoolExport &spool)
{
    std::vector<Shown> out;
    for (const ExportHost &h : spool.hosts) {
        Shown s{h.host, h.up, {}};
        for (const ExportSession &session : h.sessions)
            s.users.push_back(session.user);
        out.push_back(s);
    }
    return out;
}

SpoolExport freshRead()
{
    TRwhoClient client = listedSpool();
    return readSpoolExport(client);
}

void writePc(const std::string &host, const std::vector<EntrySpec> &users, int64_t modified)
{
    writeHost(makeRecord(host, Hour, 0, {1, 2, 3}, 0, users), int(users.size()), modified);
}

class Records : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writePc("pc1", {{"tty1", "alice", Now - Hour, 0}}, Now - 60);
        writePc("PC2", {}, Now - 60);
        writePc("pc3", {{"tty1", "bob", Now - Hour, 0}}, Now - 3600);
        records.readAll();
    }
    const SpoolDir spool;
    const PinnedTime time;
    SpoolRecords records;
};

// Each change as the daemon makes it, then only the names the watcher gives:
// the records read as a fresh read of the directory does, step after step.
TEST_F(Records, FileByFileAsAFreshRead)
{
    struct Step
    {
        const char *what;
        std::function<void()> change;
        std::vector<std::string> named;
        std::vector<Shown> expected;
    };
    const std::vector<Step> steps = {
        {"as read at the start", [] {}, {},
         {{"pc1", true, {"alice"}}, {"PC2", true, {}}, {"pc3", false, {}}}},
        {"a login on PC2", [] { writePc("PC2", {{"tty2", "carol", Now - 10, 0}}, Now - 5); }, {"whod.PC2"},
         {{"pc1", true, {"alice"}}, {"PC2", true, {"carol"}}, {"pc3", false, {}}}},
        {"a new host, in the spool's order", [] { writePc("pc10", {}, Now - 5); }, {"whod.pc10"},
         {{"pc1", true, {"alice"}}, {"pc10", true, {}}, {"PC2", true, {"carol"}}, {"pc3", false, {}}}},
        {"pc3 back up", [] { writePc("pc3", {}, Now - 1); }, {"whod.pc3"},
         {{"pc1", true, {"alice"}}, {"pc10", true, {}}, {"PC2", true, {"carol"}}, {"pc3", true, {}}}},
        {"pc1's file removed", [] { std::filesystem::remove("whod.pc1"); }, {"whod.pc1"},
         {{"pc10", true, {}}, {"PC2", true, {"carol"}}, {"pc3", true, {}}}},
        {"a directory of a spool file's name", [] { std::filesystem::create_directory("whod.dir"); }, {"whod.dir"},
         {{"pc10", true, {}}, {"PC2", true, {"carol"}}, {"pc3", true, {}}}},
        {"a name given twice, and one never written", [] { writePc("pc4", {}, Now - 5); },
         {"whod.pc4", "whod.pc4", "whod.ghost"},
         {{"pc10", true, {}}, {"PC2", true, {"carol"}}, {"pc3", true, {}}, {"pc4", true, {}}}},
    };
    for (const Step &step : steps) {
        step.change();
        records.update(step.named);
        EXPECT_EQ(shown(records.exportAt(Now)), step.expected) << step.what;
        EXPECT_EQ(spoolJson(records.exportAt(Now)), spoolJson(freshRead())) << step.what;
    }
}

// The up rule is the reader's clock's, not the clock of the read: a host
// heard of 60 s before goes down 9 minutes after its file was written.
TEST_F(Records, UpRuleAtTheTimeAsked)
{
    std::vector<std::string> unreadable;
    std::vector<Shown> seen;
    const auto collect = [&](const ExportHost &h) { seen.push_back({h.host, h.up, {}}); };
    EXPECT_EQ(records.eachHost(Now, collect, unreadable), Now - 60 + 9 * 60);
    EXPECT_EQ(seen, (std::vector<Shown>{{"pc1", true, {}}, {"PC2", true, {}}, {"pc3", false, {}}}));
    seen.clear();
    EXPECT_EQ(records.eachHost(Now - 60 + 9 * 60, collect, unreadable), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(seen, (std::vector<Shown>{{"pc1", false, {}}, {"PC2", false, {}}, {"pc3", false, {}}}));
    EXPECT_TRUE(unreadable.empty());
    // A down host's stale record says nothing but its name and time.
    const SpoolExport later = records.exportAt(Now + Hour);
    EXPECT_FALSE(later.hosts[0].users);
    EXPECT_TRUE(later.hosts[0].sessions.empty());
}

// A quiet spool costs nothing: the same model until a file changes or a
// host's time to read as down comes, and "generated" still moves with the
// clock.
TEST_F(Records, ModelMadeAgainOnlyWhenItWouldShowOtherRows)
{
    ChangeSignal changes;
    SpoolOffice office(changes);
    auto shared = std::make_shared<SpoolRecords>();
    shared->readAll();
    office.follow(shared);
    const auto first = office.model();
    changes.raise();
    EXPECT_EQ(office.model(), first) << "a change told without a file changed";
    writePc("pc1", {}, Now - 2);
    shared->update({"whod.pc1"});
    const auto second = office.model();
    ASSERT_NE(second, first);
    EXPECT_EQ(second->users.size(), 0u);
    EXPECT_EQ(second->hosts[0].state, HostState::Free);
    {
        // PC2, written at Now - 60, reads as down from Now + 480 on.
        const PinnedTime before(PinnedUnixNow + 479);
        EXPECT_EQ(office.model(), second);
        EXPECT_EQ(second->generatedAt(), Now + 479);
    }
    const PinnedTime after(PinnedUnixNow + 480);
    const auto third = office.model();
    ASSERT_NE(third, second);
    EXPECT_EQ(third->hosts[1].name, "PC2");
    EXPECT_EQ(third->hosts[1].state, HostState::Down);
    EXPECT_EQ(third->hosts[0].state, HostState::Free);
}

} // namespace
