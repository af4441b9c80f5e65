// The login user is the person at the machine: the earliest local session of
// the login records, never a remote one; and the record the daemon then
// announces (one user entry, or none).
#include "announcement.h"
#include "linuxsystemsource.h"
#include "loginrecordsfile.h"
#include "statusrecord.h"
#include "sysinf32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using LinuxFacts::LoginSession;
using Bytes = std::vector<uint8_t>;

// 2024-03-01 12:00:00 UTC and later logins, in microseconds.
constexpr int64_t T0 = int64_t(1709294400) * 1000000;
// Same unit as T0, so a session at T0 + 5 * Minute starts 300,000,000 microseconds after one at
// T0.
constexpr int64_t Minute = int64_t(60) * 1000000;

// A live user session: the leading true is what sets it apart from the getty, boot and ended
// records, which the cases spell out with false.
LoginSession session(const char *user, const char *line, const char *host, int64_t start)
{
    return {true, user, line, host, start};
}

// The announcement of host "alpha" at T0, an hour after its machine started,
// memory 42 % in use, in spool byte order.
const Bytes AlphaHeader = {
    0x01, 0x01, 0x00, 0x00,
    0x10, 0x0E, 0x00, 0x00,             // sendtime 3600
    0x00, 0x00, 0x00, 0x00,
    'a', 'l', 'p', 'h', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x2A, 0x00, 0x00, 0x00,             // loadav 42, 0, 0
    0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00,
};

// Its entry for a user whose out_name is `name` (8 bytes).
Bytes alphaWith(const Bytes &name)
{
    // Works on a copy, so the shared header stays as it is: 60 bytes, to which one entry adds 8 +
    // 8 + 8 for 84.
    Bytes bytes = AlphaHeader;
    const Bytes line = {'w', 'i', 'n', '9', '5', 0, 0, 0};
    // 0x65E1B530 with the low byte first is 1709290800. This is the announcing time less the
    // uptime, not the session's own start: irene logs in at T0 + Minute and still expects these
    // bytes.
    const Bytes times = {0x30, 0xB5, 0xE1, 0x65, 0x00, 0x00, 0x00, 0x00}; // T0 - 3600, idle 0
    bytes.insert(bytes.end(), line.begin(), line.end());
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.insert(bytes.end(), times.begin(), times.end());
    return bytes;
}

// One set of sessions with both results: the user's full name, and the whole encoded record, where
// the name is cut to 8 characters.
struct LoginCase
{
    const char *name;
    std::vector<LoginSession> sessions;
    std::string user;
    Bytes announced;
    // GoogleTest finds this by argument lookup and prints the case name in a failure instead of a
    // dump of the struct's bytes.
    friend void PrintTo(const LoginCase &c, std::ostream *os) { *os << c.name; }
};

class LoginUser : public ::testing::TestWithParam<LoginCase>
{
};

// Tests the choice alone, with no file between; a case that passes here and fails in the next test
// points to the reading or the encoding.
TEST_P(LoginUser, ChosenFromFixedRecords)
{
    EXPECT_EQ(LinuxFacts::localLoginUser(GetParam().sessions), GetParam().user);
}

TEST_P(LoginUser, ReadFromAUtmpFileThroughTheProbeIntoTheRecord)
{
    const LoginRecordsFile file(GetParam().sessions);
    LinuxSystemSource source(file.path());
    const TSysInfo32 probe(source);
    EXPECT_EQ(probe.LoginUserName().str(), GetParam().user);

    StatusRecord record;
    // The uptime goes in as 3600000 ms and comes out as sendtime 3600. The time is cut from
    // microseconds to seconds first: 1709294400 still fits an int32_t.
    const int entries = refreshStatusRecord(record, "alpha", 42, 3600000, probe.LoginUserName().str(),
                                            int32_t(T0 / 1000000));
    // The buffer has the exact length, 60 bytes without an entry and 84 with one, so the
    // comparison checks the entry count too.
    Bytes bytes(recordLength(entries));
    encodeRecord(record, entries, ByteOrder::Spool, bytes);
    EXPECT_EQ(bytes, GetParam().announced);
}

// A host that is only a display, such as ":1", counts as local, while "gw.example" on tty1 or
// "thin.example:0" on :0 rules the session out. Start time decides, not list order: irene at T0 +
// Minute wins over henry, listed first at T0 + 5 * Minute, and the remote session at T0 does not
// compete.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginUser,
    ::testing::Values(
        LoginCase{"LocalConsole", {session("alice", "tty1", "", T0)}, "alice",
                  alphaWith({'a', 'l', 'i', 'c', 'e', 0, 0, 0})},
        LoginCase{"SerialConsole", {session("root", "console", "", T0)}, "root",
                  alphaWith({'r', 'o', 'o', 't', 0, 0, 0, 0})},
        LoginCase{"GraphicalSeatOnItsDisplay", {session("bob", ":0", ":0", T0)}, "bob",
                  alphaWith({'b', 'o', 'b', 0, 0, 0, 0, 0})},
        LoginCase{"GraphicalSeatOnAVirtualTerminal", {session("bob", "tty7", ":1", T0)}, "bob",
                  alphaWith({'b', 'o', 'b', 0, 0, 0, 0, 0})},
        LoginCase{"OnlyRemoteSessions",
                  {session("carol", "pts/0", "10.1.2.9", T0), session("dave", "tty1", "gw.example", T0),
                   session("erin", ":0", "thin.example:0", T0)},
                  "", AlphaHeader},
        LoginCase{"NoSession", {}, "", AlphaHeader},
        LoginCase{"OnlyGettiesBootAndEndedSessions",
                  {{false, "LOGIN", "tty1", "", T0}, {false, "reboot", "~", "6.1.0", T0},
                   {false, "frank", "tty2", "", T0}},
                  "", AlphaHeader},
        // A terminal without a host that is no console: a local pseudo-terminal, not a seat.
        LoginCase{"PseudoTerminalWithoutHost", {session("gina", "pts/4", "", T0)}, "", AlphaHeader},
        LoginCase{"TwoLocalSessionsTheEarliest",
                  {session("henry", "tty2", "", T0 + 5 * Minute), session("irene", ":0", ":0", T0 + Minute),
                   session("remote", "pts/1", "10.1.2.9", T0)},
                  "irene", alphaWith({'i', 'r', 'e', 'n', 'e', 0, 0, 0})},
        LoginCase{"EarliestToTheMicrosecond",
                  {session("later", "tty1", "", T0 + 2), session("first", "tty2", "", T0 + 1)},
                  "first", alphaWith({'f', 'i', 'r', 's', 't', 0, 0, 0})},
        // The entry takes the first 8 characters of a longer name.
        LoginCase{"LongNameCutInTheEntry", {session("administrator", "tty1", "", T0)}, "administrator",
                  alphaWith({'a', 'd', 'm', 'i', 'n', 'i', 's', 't'})}),
    [](const auto &c) { return std::string(c.param.name); });

TEST(LinuxSystemSource, UserNameNeedsRoomForItsNul)
{
    const LoginRecordsFile file({session("root", "tty1", "", T0)});
    LinuxSystemSource source(file.path());
    char buffer[5] = {};
    // "root" takes 5 bytes with its NUL, so a size of 4 must fail although the letters alone would
    // fit.
    uint32_t four = 4;
    EXPECT_EQ(source.getUserName(buffer, &four), 0);
    uint32_t five = 5;
    EXPECT_NE(source.getUserName(buffer, &five), 0);
    EXPECT_STREQ(buffer, "root");
    // The size counts the NUL: four letters plus one.
    EXPECT_EQ(five, 5u);
}

TEST(LinuxSystemSource, MissingLoginRecordsGiveNoUser)
{
    // Records that cannot be opened give the same 0 as a buffer that is too small, not an
    // exception.
    LinuxSystemSource source("/nonexistent/utmp");
    char buffer[40] = {};
    uint32_t size = sizeof buffer;
    EXPECT_EQ(source.getUserName(buffer, &size), 0);
}

} // namespace
