// Whose name the daemon's announcements carry while the people at its
// machine come and go: the name found at start, or the system asked anew at
// every announcement.
#include "errorcapture.h"
#include "fixedsystemsource.h"
#include "scratchspool.h"
#include "silentclient.h"
#include "timebase.h"
#include "trwhodaemon.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class IdleServer : public UdpServerEndpoint
{
public:
    void open() override { m_open = true; }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    int read(SocketHandle, std::span<uint8_t>, Ipv4Address &) override { return 0; }
    void setMulticastGroup(const std::string &, const std::string &) override {}
    std::string localHostName() override { return "gamma.office.lan"; }
    // No address: no neighbours, so nothing is sent; the own spool file
    // still holds what would have gone out.
    std::string localAddress() override { return ""; }
    std::vector<Ipv4Network> localNetworks() override { return {}; }

private:
    bool m_open = false;
};

class FixedClock : public Clock
{
public:
    CivilTime at{2026, 12, 15, 10, 0, 0, 0};
    CivilTime utcNow() const override { return at; }
    CivilTime localNow() const override { return at; }
};

// Own spool file of host gamma, 3 hours after its machine started, memory
// load 37% from the third announcement on, before any entry.
const Bytes Header = {
    0x01, 0x01, 0x00, 0x00, 0x30, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    'g', 'a', 'm', 'm', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x25, 0x00, 0x00, 0x00, 0x25, 0x00, 0x00, 0x00, 0x25, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00,
};
// The first and second announcements have fewer readings behind them.
const Bytes FirstHeader = [] {
    Bytes h = Header;
    h[48] = h[52] = 0;
    return h;
}();
const Bytes SecondHeader = [] {
    Bytes h = Header;
    h[52] = 0;
    return h;
}();

// The entry of `user` (at most 8 characters), logged in at the machine's
// start: 2026-12-15 07:00:00 UTC.
Bytes withEntry(const std::string &user, const Bytes &header = Header)
{
    Bytes record = header;
    const Bytes line = {'w', 'i', 'n', '9', '5', 0, 0, 0};
    record.insert(record.end(), line.begin(), line.end());
    Bytes name(8, 0);
    std::copy(user.begin(), user.end(), name.begin());
    record.insert(record.end(), name.begin(), name.end());
    const Bytes times = {0x70, 0xE5, 0x20, 0x6B, 0x00, 0x00, 0x00, 0x00};
    record.insert(record.end(), times.begin(), times.end());
    return record;
}

class AnnouncedUser : public ::testing::Test
{
protected:
    AnnouncedUser()
    {
        setClock(&clock);
        TimeBaseStartup();
        system.memory.dwMemoryLoad = 37;
        system.ticks = 3 * 3600 * 1000;
    }
    ~AnnouncedUser() override { setClock(nullptr); }

    Bytes ownSpoolFile() const
    {
        std::ifstream file(spool.path() / "whod.gamma", std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(file), {});
    }

    // The own record of each announcement, the first made by FormCreate,
    // with the login records saying `users` in turn (nullopt: nobody).
    std::vector<Bytes> announceWhile(const std::vector<std::optional<std::string>> &users)
    {
        std::vector<Bytes> records;
        for (std::size_t i = 0; i < users.size(); ++i) {
            system.userName = users[i];
            if (i == 0)
                daemon.FormCreate();
            else
                daemon.UpdateData();
            records.push_back(ownSpoolFile());
        }
        return records;
    }

    ScratchSpool spool{"tavrin-user-"};
    FixedClock clock;
    ErrorCapture reports;
    FixedSystemSource system;
    IdleServer server;
    SilentClient client;
    TRwhoDaemon daemon{system, server, client, [](const std::string &) {}};
};

TEST_F(AnnouncedUser, AskedAtEachAnnouncementFollowsWhoIsThere)
{
    system.userName = std::nullopt; // nobody when the daemon is made
    daemon.setUserEachAnnouncement(true);
    const auto records = announceWhile({std::nullopt, "alice", "alice", std::nullopt, "bob"});
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0], FirstHeader);
    EXPECT_EQ(records[1], withEntry("alice", SecondHeader));
    EXPECT_EQ(records[2], withEntry("alice"));
    EXPECT_EQ(records[3], Header);
    EXPECT_EQ(records[4], withEntry("bob"));
}

TEST_F(AnnouncedUser, AskedAtEachAnnouncementKeepsTheProbesNameRules)
{
    daemon.setUserEachAnnouncement(true);
    // 39 characters fit the 40-character buffer with the NUL; 40 do not.
    const std::string fits(39, 'u');
    const auto records = announceWhile({fits, fits + "v", "carol-longname"});
    EXPECT_EQ(records[0], withEntry("uuuuuuuu", FirstHeader));
    EXPECT_EQ(records[1], SecondHeader);
    EXPECT_EQ(records[2], withEntry("carol-lo"));
}

TEST_F(AnnouncedUser, ByDefaultTheNameFoundAtStartStays)
{
    // The probe ran when the daemon was made, with alice there.
    const auto records = announceWhile({std::nullopt, "bob", std::nullopt});
    EXPECT_EQ(records[0], withEntry("alice", FirstHeader));
    EXPECT_EQ(records[1], withEntry("alice", SecondHeader));
    EXPECT_EQ(records[2], withEntry("alice"));
}

} // namespace
