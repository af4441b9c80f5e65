// Whose name the service announces: the user at the machine's console, asked
// of the sessions at every announcement, never the service's own account.
#include "consolesessionsource.h"
#include "sysinf32.h"

#include "fakesessionquery.h"
#include "fixedsystemsource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Session = FakeSessionQuery::Session;

// Checks which name TSysInfo32::UserNameOf gets when it asks a ConsoleSessionSource laid over a
// fixed machine and a fake session query. Each row of the table sets the console's session number
// and the sessions, and names the expected result, where an empty text means that no name is
// announced. The other tests keep one source while the fakes change beneath it, and check that the
// remaining system facts pass through from the machine.
struct Case
{
    const char *what;
    uint32_t console;
    std::map<uint32_t, Session> sessions;
    const char *announced;
};

// 26 small letters and 13 capitals, A to M, make 39. Both names must stand above Cases, which
// copies them while the file's globals are initialized in order.
const std::string Name39 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM";
const std::string Name40 = Name39 + "N";

// The unanswered queries differ in effect: without a state the name is still announced, without a
// name nothing is. A state that is answered must be Active. Active sessions away from the console
// do not count, as the rows with alice and dave show.
const std::vector<Case> Cases = {
    {"someone at the console", 1, {{1, {"alice", SessionQuery::Active}}}, "alice"},
    {"the console in another session than the first", 3,
     {{1, {"bob", FakeSessionQuery::Disconnected}}, {3, {"carol", SessionQuery::Active}}}, "carol"},
    {"no session at the console", SessionQuery::NoConsoleSession, {{1, {"alice", SessionQuery::Active}}}, ""},
    {"the log-on screen: a console session without a user", 1, {{1, {"", FakeSessionQuery::Connected}}}, ""},
    {"only a Remote Desktop session", 1,
     {{1, {"", FakeSessionQuery::Connected}}, {2, {"dave", SessionQuery::Active}}}, ""},
    {"a console session that is not active keeps its name unsaid", 1,
     {{1, {"erin", FakeSessionQuery::Disconnected}}}, ""},
    {"a state that is not answered: the name decides", 1, {{1, {"root", std::nullopt}}}, "root"},
    {"a name that is not answered", 1, {{1, {std::nullopt, SessionQuery::Active}}}, ""},
    {"a name of 39 characters fits the probe's buffer", 1, {{1, {Name39, SessionQuery::Active}}},
     "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM"},
    {"a name of 40 characters does not", 1, {{1, {Name40, SessionQuery::Active}}}, ""},
};

TEST(ConsoleSessionSource, AnnouncesTheUserAtTheConsoleOnly)
{
    for (const Case &c : Cases) {
        SCOPED_TRACE(c.what);
        FixedSystemSource machine;
        // Makes a fallback visible: a row that expects an empty name would get this one if the
        // source passed on the machine's user.
        machine.userName = "LOCAL SERVICE"; // the service's own account
        FakeSessionQuery sessions;
        sessions.console = c.console;
        sessions.sessions = c.sessions;
        ConsoleSessionSource source(machine, sessions);
        EXPECT_EQ(TSysInfo32::UserNameOf(source).str(), c.announced);
    }
}

// One source serves all three questions, so a name remembered from the first would fail the second
// or the third.
TEST(ConsoleSessionSource, AsksAnewEachTime)
{
    FixedSystemSource machine;
    FakeSessionQuery sessions;
    ConsoleSessionSource source(machine, sessions);
    sessions.atConsole("alice");
    EXPECT_EQ(TSysInfo32::UserNameOf(source).str(), "alice");
    // Only the console number changes. Session 1 still lists alice as active, so the empty answer
    // follows from the number alone.
    sessions.console = SessionQuery::NoConsoleSession;
    EXPECT_EQ(TSysInfo32::UserNameOf(source).str(), "");
    sessions.atConsole("bob");
    EXPECT_EQ(TSysInfo32::UserNameOf(source).str(), "bob");
}

TEST(ConsoleSessionSource, TheMachinesOtherFactsComeFromTheMachine)
{
    FixedSystemSource machine;
    machine.memory.dwMemoryLoad = 42;
    machine.ticks = 123456789;
    // The version text is made of major and minor, 10 and 0, giving "10.0"; the build 19045 does
    // not appear in it. The platform id yields "Windows NT".
    machine.version = OsVersionInfo{148, 10, 0, 19045, VER_PLATFORM_WIN32_NT};
    machine.registry["Software\\Microsoft\\Windows NT\\CurrentVersion"] = {{"RegisteredOwner", "Office"}};
    FakeSessionQuery sessions;
    ConsoleSessionSource source(machine, sessions);

    const TSysInfo32 probe(source);
    EXPECT_EQ(probe.OSPlatform().str(), "Windows NT");
    EXPECT_EQ(probe.OSVersion().str(), "10.0");
    EXPECT_EQ(probe.RegisteredOwner().str(), "Office");
    // Memory and ticks are asked of the source directly, without the probe, and must equal the
    // values set on the machine above.
    MemoryStatus status;
    source.globalMemoryStatus(status);
    EXPECT_EQ(status.dwMemoryLoad, 42u);
    EXPECT_EQ(source.tickCount64(), 123456789u);
}

} // namespace
