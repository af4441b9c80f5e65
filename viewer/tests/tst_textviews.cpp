// The views printed for a terminal, and the command line that asks for them.
#include "spoolfixture.h"

#include "textviews.h"
#include "vieweroptions.h"

#include <sstream>

namespace {

constexpr int64_t Now = PinnedUnixNow;

struct Printed
{
    int status;
    std::string out;
    std::string err;
};

// Output and errors go to separate streams, so a test can tell that a message did not slip into
// the printed table.
Printed print(bool users, bool uptime)
{
    std::ostringstream out;
    std::ostringstream err;
    const int status = printTextViews(users, uptime, "Tavrin", out, err);
    return {status, out.str(), err.str()};
}

// A 32-character host name, and one in Windows-1252 whose five bytes take
// four columns.
void writeOffice()
{
    // The longest cell sets the column width: 32 characters plus two spaces put the next column at
    // 34. The send time of two days with a boot time of 0 gives the uptime, and the login at now
    // minus two days shows as 16:30:00.
    writeHost(makeRecord("accounts-department-workstation1", 2 * Day, 0, {37, 35, 0}, 0,
                         {{"win95", "bob", int32_t(Now - 2 * Day), 0}}),
              1, true);
    // Written as down, so this host is missing from the users table. In the uptime table its
    // silence counts from the receive time, 90 minutes ago, which gives 01:30:00.
    writeHost(makeRecord("caf\xe9", 3 * Hour, int32_t(Now - 90 * 60), {1, 2, 3}, 0), 0, false);
    writeHost(makeRecord("pc1", 3 * Hour, 0, {37, 35, 0}, 0, {{"win95", "alice", int32_t(Now - 3 * Hour), 0}}),
              1, true);
}

const char *const OfficeUsers =
    "Username  Computer                          Terminal  since     idle time\n"
    "bob       accounts-department-workstation1  win95     16:30:00  00:00:00\n"
    "alice     pc1                               win95     13:30:00  00:00:00\n";

// A down host has no user count and no loads, and its line ends after "since" without padding for
// the empty cells.
const char *const OfficeUptime =
    "Computer                          Status  since           Users  system load\n"
    "accounts-department-workstation1  up      2 days 0:00:00  1      37%, 35%, 0%\n"
    "caf\xc3\xa9                              down    01:30:00\n"
    "pc1                               up      03:00:00        1      37%, 35%, 0%\n";

TEST(TextViews, OfficeInAlignedColumns)
{
    PinnedTime time;
    SpoolDir dir;
    writeOffice();
    struct Case
    {
        bool users;
        bool uptime;
        std::string out;
    };
    // With both views asked for, users come first and one empty line separates the tables.
    for (const Case &c : {Case{true, false, OfficeUsers}, Case{false, true, OfficeUptime},
                          Case{true, true, std::string(OfficeUsers) + "\n" + OfficeUptime}}) {
        SCOPED_TRACE(testing::Message() << "users " << c.users << ", uptime " << c.uptime);
        const Printed printed = print(c.users, c.uptime);
        EXPECT_EQ(printed.status, 0);
        EXPECT_EQ(printed.out, c.out);
        EXPECT_EQ(printed.err, "");
    }
}

TEST(TextViews, EmptySpool)
{
    PinnedTime time;
    SpoolDir dir;
    const Printed printed = print(true, true);
    EXPECT_EQ(printed.status, 0);
    // The placeholder is laid out like any other row: "No uptimes available?!?" is 23 characters
    // wide, so "Status" starts at column 25. An empty spool is no failure, and the status stays 0.
    EXPECT_EQ(printed.out, "Username  Computer  Terminal  since  idle time\n"
                           "No users\n"
                           "\n"
                           "Computer                 Status  since  Users  system load\n"
                           "No uptimes available?!?\n");
}

// A peer's names may hold what a terminal obeys: a user "ESC[1A ESC[2K"
// would erase the row above it, a C1 control (here Windows-1252's undefined
// 0x9D, read as U+009D) start a sequence of its own. They print as escapes,
// and the columns align on the escapes' width.
TEST(TextViews, ControlCharactersPrintAsEscapes)
{
    PinnedTime time;
    SpoolDir dir;
    writeHost(makeRecord("pc1", 3 * Hour, 0, {37, 35, 0}, 0,
                         {{"tty1", "\x1b[1A\x1b[2K", int32_t(Now - 3 * Hour), 0}}),
              1, true);
    writeHost(makeRecord("pc\x9d", 3 * Hour, 0, {37, 35, 0}, 0, {{"tty\x07", "bob", int32_t(Now - 3 * Hour), 0}}),
              1, true);
    const Printed printed = print(true, false);
    EXPECT_EQ(printed.status, 0);
    EXPECT_EQ(printed.out, "Username        Computer  Terminal  since     idle time\n"
                           "\\x1b[1A\\x1b[2K  pc1       tty1      13:30:00  00:00:00\n"
                           "bob             pc\\u009d  tty\\x07   13:30:00  00:00:00\n");
    EXPECT_EQ(printed.err, "");
}

TEST(TextViews, ColumnsAlignOnTheEscapedWidth)
{
    const GridRow titles{"A", "B", "", "", ""};
    EXPECT_EQ(textView(titles, {{"\x1b", "x", "", "", ""}, {"\xc2\x9b\xe6\x97\xa5", "y", "", "", ""}}),
              "A" + std::string(9, ' ') + "B\n"
              "\\x1b" + std::string(6, ' ') + "x\n"
              "\\u009b\xe6\x97\xa5  y\n");
}

// `screen` is the input beside the arguments; the four fields after it are the expected result. An
// empty `error` means that the arguments were accepted.
struct OptionsCase
{
    const char *name;
    std::vector<std::string> arguments;
    bool screen;
    bool window;
    bool users;
    bool uptime;
    const char *error;
    friend void PrintTo(const OptionsCase &c, std::ostream *os) { *os << c.name; }
};

class Options : public ::testing::TestWithParam<OptionsCase>
{
};

TEST_P(Options, ChooseWindowOrText)
{
    const OptionsCase &c = GetParam();
    const ViewerOptions options = parseViewerOptions(c.arguments, c.screen);
    EXPECT_EQ(options.window, c.window);
    EXPECT_EQ(options.users, c.users);
    EXPECT_EQ(options.uptime, c.uptime);
    EXPECT_EQ(options.error, c.error);
}

// Without arguments the screen decides: a window if there is one, both tables if not. Naming a
// view suppresses the window even with a screen. After an unknown argument the users and uptime
// flags may still be true, as in UnknownWithoutScreen, so only `error` tells that the arguments
// were refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Options,
    ::testing::Values(OptionsCase{"ScreenNoArguments", {}, true, true, false, false, ""},
                      OptionsCase{"NoScreenPrintsBoth", {}, false, false, true, true, ""},
                      OptionsCase{"UsersWithScreen", {"--users"}, true, false, true, false, ""},
                      OptionsCase{"UptimeWithoutScreen", {"--uptime"}, false, false, false, true, ""},
                      OptionsCase{"BothAsked", {"--uptime", "--users"}, true, false, true, true, ""},
                      OptionsCase{"Unknown", {"--user"}, true, false, false, false, "unknown argument: --user"},
                      OptionsCase{"UnknownWithoutScreen", {"-x"}, false, false, true, true, "unknown argument: -x"}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
