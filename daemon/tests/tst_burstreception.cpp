// The daemon's read notification under a burst: many datagrams waiting on the
// server endpoint when one notification arrives.
#include "errorcapture.h"
#include "fixedsystemsource.h"
#include "scratchspool.h"
#include "silentclient.h"
#include "spoolfile.h"
#include "trwhodaemon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// What a read of the fake server gives: a datagram, or a reported failure.
struct Waiting
{
    Bytes bytes;
    bool failure = false;
};

// A server endpoint with datagrams already queued; a read takes the next one
// and gives 0 once the queue is empty.
class QueuedServer : public UdpServerEndpoint
{
public:
    std::deque<Waiting> queue;
    int reads = 0;

    void open() override { m_open = true; }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    void setMulticastGroup(const std::string &, const std::string &) override {}
    int read(SocketHandle, std::span<uint8_t> buffer, Ipv4Address &sender) override
    {
        ++reads;
        if (queue.empty())
            return 0;
        const Waiting next = queue.front();
        queue.pop_front();
        if (next.failure)
            return -1;
        std::copy(next.bytes.begin(), next.bytes.end(), buffer.begin());
        sender = 0x7F000001;
        return int(next.bytes.size());
    }
    std::string localHostName() override { return "gamma"; }
    std::string localAddress() override { return ""; }
    std::vector<Ipv4Network> localNetworks() override { return {{0x7F000001, 8}}; }

private:
    bool m_open = true;
};

// An 84-byte announcement from host `name`, as it comes off the wire.
Bytes announcement(const std::string &name)
{
    Bytes d = {
        0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x8B, 0x00, 0x00, 0x00, 0x00,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x00, 0x00, 0x00, 0x25, 0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00,
        'w', 'i', 'n', '9', '5', 0, 0, 0, 'b', 'o', 'b', 0, 0, 0, 0, 0,
        0x65, 0xE1, 0xB4, 0xB5, 0x00, 0x00, 0x00, 0x00,
    };
    std::copy(name.begin(), name.end(), d.begin() + 12);
    return d;
}

std::string hostName(int i)
{
    std::string digits = std::to_string(i);
    return "h" + std::string(3 - digits.size(), '0') + digits;
}

// The report's lines, as a service gives them to the system's log.
class LineCapture
{
public:
    explicit LineCapture(std::vector<std::string> &lines)
    {
        ErrorReport::setLineSink([&lines](const std::string &text) { lines.push_back(text); });
    }
    ~LineCapture()
    {
        ErrorReport::flushRepeats();
        ErrorReport::setLineSink({});
    }
    LineCapture(const LineCapture &) = delete;
    LineCapture &operator=(const LineCapture &) = delete;
};

// A daemon, started, over the queued server, in a fresh spool directory.
class BurstFixture : public ::testing::Test
{
protected:
    BurstFixture() { daemon.Running = true; }

    void queueHosts(int first, int count)
    {
        for (int i = first; i < first + count; ++i)
            server.queue.push_back({announcement(hostName(i))});
    }

    void clearSpool() const
    {
        for (const auto &entry : std::filesystem::directory_iterator(spool.path()))
            std::filesystem::remove_all(entry.path());
    }

    // The spool files of the directory, by name.
    std::set<std::string> stored() const
    {
        std::set<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(spool.path()))
            names.insert(entry.path().filename().string());
        return names;
    }

    static std::set<std::string> spoolNames(int first, int count)
    {
        std::set<std::string> names;
        for (int i = first; i < first + count; ++i)
            names.insert("whod." + hostName(i));
        return names;
    }

    ScratchSpool spool{"tavrin-burst-"};
    ErrorCapture boxes;
    std::vector<std::string> lines;
    LineCapture capture{lines};
    FixedSystemSource system;
    QueuedServer server;
    SilentClient client;
    TRwhoDaemon daemon{system, server, client, [](const std::string &) {}};
};

TEST_F(BurstFixture, OneNotificationStoresUpTo64AndTheNextTakesTheRest)
{
    const struct
    {
        int waiting;
        int storedByFirst;
        int readsByFirst; // the last one of a pass that ends early finds nothing
    } cases[] = {{1, 1, 2}, {3, 3, 4}, {63, 63, 64}, {64, 64, 64}, {65, 64, 64}, {100, 64, 64}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.waiting);
        clearSpool();
        server.reads = 0;
        queueHosts(0, c.waiting);

        daemon.UDPRwhodData(3);
        EXPECT_EQ(stored(), spoolNames(0, c.storedByFirst));
        EXPECT_EQ(server.reads, c.readsByFirst);

        daemon.UDPRwhodData(3);
        EXPECT_EQ(stored(), spoolNames(0, c.waiting));
        EXPECT_TRUE(server.queue.empty());
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(BurstFixture, DroppedDatagramsCountTowardsTheBound)
{
    // Every other one has a host name that cannot name a file.
    for (int i = 0; i < 70; ++i)
        server.queue.push_back({announcement(i % 2 ? hostName(i) : "bad/" + hostName(i))});
    daemon.UDPRwhodData(3);
    EXPECT_EQ(server.reads, 64);
    EXPECT_EQ(stored(), (std::set<std::string>{
                            "whod.h001", "whod.h003", "whod.h005", "whod.h007", "whod.h009", "whod.h011",
                            "whod.h013", "whod.h015", "whod.h017", "whod.h019", "whod.h021", "whod.h023",
                            "whod.h025", "whod.h027", "whod.h029", "whod.h031", "whod.h033", "whod.h035",
                            "whod.h037", "whod.h039", "whod.h041", "whod.h043", "whod.h045", "whod.h047",
                            "whod.h049", "whod.h051", "whod.h053", "whod.h055", "whod.h057", "whod.h059",
                            "whod.h061", "whod.h063"}));
    EXPECT_EQ(server.queue.size(), 6u);
}

TEST_F(BurstFixture, AReadFailureEndsThePassAndTheRestWaits)
{
    queueHosts(0, 2);
    server.queue.push_back({{}, true});
    queueHosts(2, 2);

    daemon.UDPRwhodData(3);
    EXPECT_EQ(stored(), spoolNames(0, 2));
    EXPECT_EQ(server.reads, 3);

    daemon.UDPRwhodData(3);
    EXPECT_EQ(stored(), spoolNames(0, 4));
}

// However many names a full or broken spool fails, it says so in one line
// that collapses like any other, and never in a box; the other records of
// the burst are still stored.
TEST_F(BurstFixture, FailedSpoolWritesAreOneLineForManyNames)
{
    for (const char *name : {"whod.h001", "whod.h002", "whod.h003"})
        std::filesystem::create_directory(name);
    queueHosts(0, 5);

    daemon.UDPRwhodData(3);
    EXPECT_EQ(stored(), spoolNames(0, 5));
    EXPECT_TRUE(std::filesystem::is_regular_file(spool.path() / "whod.h004"));
    ErrorReport::flushRepeats();
    ASSERT_EQ(lines.size(), 2u);
#ifdef _WIN32
    // Windows words its refusal as the system's language has it.
    EXPECT_EQ(lines[0].rfind("records not stored in the spool: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], lines[0] + " (repeated 2 times)");
#else
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "records not stored in the spool: Is a directory",
                         "records not stored in the spool: Is a directory (repeated 2 times)"}));
#endif
    EXPECT_TRUE(boxes.boxes.empty());
}

// Past the limit no new spool file is made: new names are dropped and that
// is said once, while hosts already in the spool, those found there at the
// start among them, are still stored.
TEST_F(BurstFixture, TheSpoolIsBounded)
{
    std::filesystem::create_directory("unrelated");
    // h900's record as an older daemon left it, cut short.
    const Bytes old = announcement(hostName(900));
    writeSpoolFile("whod.h900", std::span(old).first(60));
    daemon.setSpoolFileLimit(4);
    queueHosts(0, 6);
    queueHosts(900, 1);
    queueHosts(0, 1);

    daemon.UDPRwhodData(3);
    EXPECT_EQ(stored(), (std::set<std::string>{"unrelated", "whod.h000", "whod.h001", "whod.h002",
                                               "whod.h900"}));
    // Stored anew, after the limit was reached.
    EXPECT_EQ(std::filesystem::file_size("whod.h900"), 84u);
    queueHosts(7, 3);
    daemon.UDPRwhodData(3);
    EXPECT_EQ(stored().size(), 5u);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "records of new hosts dropped: the spool holds 4 files, the most this "
                         "daemon makes; the hosts already in it are still stored"}));

    // Files cleared away make room again, seen at the next period.
    std::filesystem::remove("whod.h001");
    std::filesystem::remove("whod.h002");
    daemon.UpdateData();
    queueHosts(20, 1);
    daemon.UDPRwhodData(3);
    EXPECT_TRUE(std::filesystem::exists("whod.h020"));
    EXPECT_TRUE(boxes.boxes.empty());
}

// A host name Windows cannot use for a file is dropped and said once a name.
TEST_F(BurstFixture, UnusableNamesAreSaidOnceEach)
{
    for (const char *name : {"a*b", "dot.", "a*b", "tab\tx", "dot.", "fine"})
        server.queue.push_back({announcement(name)});
    daemon.UDPRwhodData(3);
    EXPECT_EQ(stored(), (std::set<std::string>{"whod.fine"}));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "record of host \"a*b\" dropped: the name cannot name a spool file on every system",
                         "record of host \"dot.\" dropped: the name cannot name a spool file on every system",
                         "record of host \"tab\\x09x\" dropped: the name cannot name a spool file on every "
                         "system"}));
}

TEST_F(BurstFixture, StoppedDaemonReadsNothing)
{
    queueHosts(0, 3);
    daemon.StopButtonClick();
    daemon.UDPRwhodData(3);
    EXPECT_EQ(server.reads, 0);
    EXPECT_TRUE(stored().empty());
}

} // namespace
