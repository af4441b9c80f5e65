// The views in a terminal: the same rows as the window's grid, and the
// program printing them when it has no screen or is asked to.
#include "spoolfixture.h"

#include "rwhodlg.h"
#include "textviews.h"

#include <QAbstractItemModel>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <sstream>

namespace {

// Reads the model and not the painted cells, so the window need not be shown and a text cut short
// on screen is compared whole.
GridRows gridRows(const TRwho &window)
{
    const QAbstractItemModel *model = window.findChild<QTableView *>(QStringLiteral("StringGrid1"))->model();
    // Makes one row of empty cells for each row of the model; the loops then only assign.
    GridRows rows(std::size_t(model->rowCount()));
    for (int r = 0; r < model->rowCount(); ++r) {
        for (int c = 0; c < GridColumns; ++c)
            rows[std::size_t(r)][std::size_t(c)] = model->index(r, c).data().toString().toStdString();
    }
    return rows;
}

// Runs the text output inside the test process, on the spool in the working directory. It expects
// status 0 and no error text, so it suits only spools whose files can all be read.
std::string printed(bool users, bool uptime)
{
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(printTextViews(users, uptime, "Tavrin", out, err), 0);
    EXPECT_EQ(err.str(), "");
    return out.str();
}

// One spool with what both outputs must show for it: the grid's rows for each view, and the text
// of the two views printed together. When office is false the spool stays empty.
struct SameRowsCase
{
    const char *name;
    bool office;
    GridRows users;
    GridRows uptime;
    const char *text;
    // GoogleTest finds this by argument lookup and prints the case's name where it would otherwise
    // dump the bytes of the struct.
    friend void PrintTo(const SameRowsCase &c, std::ostream *os) { *os << c.name; }
};

class TextAndGrid : public ::testing::TestWithParam<SameRowsCase>
{
};

TEST_P(TextAndGrid, ShowTheSameRows)
{
    const SameRowsCase &c = GetParam();
    PinnedTime time;
    SpoolDir dir;
    if (c.office) {
        // Up exactly two days, so the uptime reads 2 days 0:00:00. The login lies two days back at
        // the same time of day and shows as 16:30:00, without its date.
        writeHost(makeRecord("accounts-department-workstation1", 2 * Day, 0, {37, 35, 0}, 0,
                             {{"win95", "bob", int32_t(PinnedUnixNow - 2 * Day), 0}}),
                  1, true);
        // Last heard 90 minutes before now, which a down host shows as 01:30:00. Its record has
        // loads, yet the load and user cells stay empty.
        writeHost(makeRecord("pc1", 3 * Hour, int32_t(PinnedUnixNow - 90 * 60), {1, 2, 3}, 0), 0, false);
    }
    // The constructor has already filled the users view, so the rows can be read without showing
    // the window.
    TRwho window;
    EXPECT_EQ(gridRows(window), c.users);
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("GetUptime")), Qt::LeftButton);
    EXPECT_EQ(gridRows(window), c.uptime);
    // Both views go out in one call, users first, with an empty line between them.
    EXPECT_EQ(printed(true, true), c.text);
}

// Each column is as wide as its widest cell or title plus two spaces. The long host name has 32
// characters, so Computer is padded to 34; the message of the empty uptime view has 23 and pads it
// to 25. Lines end at their last cell that has text, without trailing spaces, as the row of pc1
// shows.
INSTANTIATE_TEST_SUITE_P(
    Spools, TextAndGrid,
    ::testing::Values(
        SameRowsCase{"LongHostName",
                     true,
                     {{"bob", "accounts-department-workstation1", "win95", "16:30:00", "00:00:00"}},
                     {{"accounts-department-workstation1", "up", "2 days 0:00:00", "1", "37%, 35%, 0%"},
                      {"pc1", "down", "01:30:00", "", ""}},
                     "Username  Computer                          Terminal  since     idle time\n"
                     "bob       accounts-department-workstation1  win95     16:30:00  00:00:00\n"
                     "\n"
                     "Computer                          Status  since           Users  system load\n"
                     "accounts-department-workstation1  up      2 days 0:00:00  1      37%, 35%, 0%\n"
                     "pc1                               down    01:30:00\n"},
        SameRowsCase{"EmptySpool",
                     false,
                     {{"No users", "", "", "", ""}},
                     {{"No uptimes available?!?", "", "", "", ""}},
                     "Username  Computer  Terminal  since  idle time\n"
                     "No users\n"
                     "\n"
                     "Computer                 Status  since  Users  system load\n"
                     "No uptimes available?!?\n"}),
    [](const auto &param) { return std::string(param.param.name); });

// What the user of a 12-hour locale sees in the window and in a terminal:
// durations on a 24-hour clock, login times and dates as the locale has them.
TEST(TextAndGridUnderATwelveHourLocale, ShowDurationsOnA24HourClock)
{
    PinnedTime time;
    TwelveHourUserLocale locale;
    ASSERT_TWELVE_HOUR_LOCALE();
    SpoolDir dir;
    writeTwelveHourOffice();
    TRwho window;
    // The login follows the locale, with AM or PM, while the idle time next to it does not: 125
    // seconds stay 00:02:05.
    EXPECT_EQ(gridRows(window), (GridRows{{"alice", "pc1", "win95", "09:01:01 AM", "00:02:05"},
                                          {"bob", "pc2", "win95", "04:29:00 PM", "00:00:00"}}));
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("GetUptime")), Qt::LeftButton);
    // The since column mixes both kinds: a host down for long shows a date in the locale's form,
    // and pc3, down for 20 minutes, shows a duration.
    EXPECT_EQ(gridRows(window), (GridRows{{"oldbox", "down", "03/07/2026", "", ""},
                                          {"pc1", "up", "03:00:00", "1", "37%, 35%, 0%"},
                                          {"pc2", "up", "00:01:00", "1", "1%, 2%, 3%"},
                                          {"pc3", "down", "00:20:00", "", ""}}));
    // The login times are 11 characters wide here, so the since column of the users view grows to
    // 13 with its gap.
    EXPECT_EQ(printed(true, true), "Username  Computer  Terminal  since        idle time\n"
                                   "alice     pc1       win95     09:01:01 AM  00:02:05\n"
                                   "bob       pc2       win95     04:29:00 PM  00:00:00\n"
                                   "\n"
                                   "Computer  Status  since       Users  system load\n"
                                   "oldbox    down    03/07/2026\n"
                                   "pc1       up      03:00:00    1      37%, 35%, 0%\n"
                                   "pc2       up      00:01:00    1      1%, 2%, 3%\n"
                                   "pc3       down    00:20:00\n");
}

struct ProgramRun
{
    int status;
    std::string out;
    std::string err;
};

// The program as an administrator runs it over a remote shell: no display,
// no platform named, often no runtime directory (which Qt would warn of, were
// it started); UTC and a locale of the test's choice so its renderings are
// known.
ProgramRun runProgram(const QStringList &arguments, const char *locale = "C")
{
    // No working directory is set, so the program starts in the test's own, which is the spool
    // directory.
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Taken out of a copy of the environment; the test process keeps its own platform settings.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
        environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    environment.insert(QStringLiteral("LC_ALL"), QLatin1String(locale));
    program.setProcessEnvironment(environment);
    // The path of the built program comes in as a macro from the build.
    program.start(QStringLiteral(TAVRIN_PROGRAM), arguments);
    // A program that opened a window would not end by itself; after 20 seconds the check fails
    // instead of blocking the run.
    EXPECT_TRUE(program.waitForFinished(20000));
    return {program.exitCode(), program.readAllStandardOutput().toStdString(),
            program.readAllStandardError().toStdString()};
}

// Renderings that do not depend on the moment the program runs: uptimes
// below a day, a login at a fixed time, the date a down host was last heard.
void writeTimelessOffice()
{
    // The program runs in its own process on the real clock, which the pinned time does not reach.
    // The file times are therefore taken from the real now: a minute old counts as up, three days
    // old as down.
    const int64_t now = ::time(nullptr);
    writeHost(makeRecord("pc1", 3 * Hour, 0, {37, 35, 0}, 0, {{"win95", "alice", int32_t(PinnedUnixNow), 0}}),
              1, now - 60);
    writeHost(makeRecord("oldbox", int32_t(PinnedUnixNow - 3 * Day), int32_t(PinnedUnixNow - 3 * Day), {1, 2, 3}, 0),
              0, now - 3 * Day);
}

// The login is the pinned now itself, which reads 14:30:00 in UTC; the tests inside this process
// show the same moment as 16:30:00 in their pinned zone.
const char *const TimelessUsers = "Username  Computer  Terminal  since     idle time\n"
                                  "alice     pc1       win95     14:30:00  00:00:00\n";
// The C locale writes the year with two digits, where en_US below has four.
const char *const TimelessUptime = "Computer  Status  since     Users  system load\n"
                                   "oldbox    down    03/07/26\n"
                                   "pc1       up      03:00:00  1      37%, 35%, 0%\n";

TEST(Program, PrintsTheViewsWithoutAScreen)
{
    SpoolDir dir;
    writeTimelessOffice();
    struct Case
    {
        QStringList arguments;
        std::string out;
    };
    // Without arguments the program prints both views, just as if each had been asked for and an
    // empty line put between them.
    for (const Case &c : {Case{{}, std::string(TimelessUsers) + "\n" + TimelessUptime},
                          Case{{QStringLiteral("--users")}, TimelessUsers},
                          Case{{QStringLiteral("--uptime")}, TimelessUptime}}) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const ProgramRun run = runProgram(c.arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

// The program takes the user's locale from the environment, as a person's
// shell hands it over: en_US.UTF-8 writes times of day and dates its own
// way, and durations stay on a 24-hour clock.
TEST(Program, PrintsDurationsOnA24HourClockUnderATwelveHourLocale)
{
    SpoolDir dir;
    const int64_t now = ::time(nullptr);
    const int32_t morning = int32_t(PinnedUnixNow - (5 * Hour + 28 * 60 + 59)); // 09:01:01 UTC
    writeHost(makeRecord("pc1", 3 * Hour, 0, {37, 35, 0}, 0, {{"win95", "alice", morning, 2 * 60 + 5}}), 1,
              now - 60);
    writeHost(makeRecord("pc2", 60, 0, {1, 2, 3}, 0, {{"win95", "bob", int32_t(PinnedUnixNow), 0}}), 1, now - 60);
    writeHost(makeRecord("oldbox", int32_t(PinnedUnixNow - 3 * Day), int32_t(PinnedUnixNow - 3 * Day), {1, 2, 3}, 0),
              0, now - 3 * Day);

    // This needs en_US.UTF-8 to be installed on the machine; without it the times would not come
    // out in the expected form.
    const ProgramRun run = runProgram({}, "en_US.UTF-8");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Username  Computer  Terminal  since        idle time\n"
                       "alice     pc1       win95     09:01:01 AM  00:02:05\n"
                       "bob       pc2       win95     02:30:00 PM  00:00:00\n"
                       "\n"
                       "Computer  Status  since       Users  system load\n"
                       "oldbox    down    03/07/2026\n"
                       "pc1       up      03:00:00    1      37%, 35%, 0%\n"
                       "pc2       up      00:01:00    1      1%, 2%, 3%\n");
    EXPECT_EQ(run.err, "");
}

// Root reads any file: a link to /proc/self/mem opens but cannot be read.
TEST(Program, SaysUnreadableFilesOnStandardError)
{
    SpoolDir dir;
    writeTimelessOffice();
    ASSERT_EQ(::symlink("/proc/self/mem", "whod.broken"), 0);
    const ProgramRun run = runProgram({QStringLiteral("--uptime")});
    // An unreadable file does not change the exit status, since the other hosts are still printed.
    EXPECT_EQ(run.status, 0);
    // The output is the same as without the broken file, so a script reading it sees only whole
    // rows.
    EXPECT_EQ(run.out, TimelessUptime);
    EXPECT_EQ(run.err, "Tavrin: ./whod.broken: Input/output error\n");
}

TEST(Program, RefusesArgumentsItDoesNotKnow)
{
    SpoolDir dir;
    const ProgramRun run = runProgram({QStringLiteral("--who")});
    // A wrong argument ends with status 2 and leaves standard output empty, which tells it apart
    // from a run that printed something.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // rfind with position 0 can match only at the start, so this checks the beginning of the
    // message and accepts further usage text after it.
    EXPECT_EQ(run.err.rfind("Tavrin: unknown argument: --who\nusage: Tavrin [--users] [--uptime]\n", 0), 0u)
        << run.err;
}

} // namespace
