/*
 * Checks how the arguments of the command line become a WebOptions value, and which database a
 * question then reads. Each test hands parseWebOptions a list of arguments and compares the fields
 * it fills; an empty error means the line was accepted, otherwise error holds the message for the
 * user. Words such as "today" depend on the time passed as second argument and on the process's
 * time zone, so the test of them fixes both and puts the zone back. The last test holds the
 * refusals, word for word.
 */
#include "webcommandline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// No arguments at all is a valid line: it asks no question, and the empty spool is no error. The
// idle time is in seconds, so 3600 is one hour.
TEST(WebCommandLine, Defaults)
{
    const WebOptions o = parseWebOptions({});
    EXPECT_EQ(o.error, "");
    EXPECT_FALSE(o.sessions);
    EXPECT_EQ(o.spool, "");
    EXPECT_EQ(o.database, "tavrin-history.sqlite");
    EXPECT_EQ(o.keepDays, 400);
    EXPECT_EQ(o.idleAfter, 3600);
}

TEST(WebCommandLine, IdleAfterAndTheLinesTimeWords)
{
    // The unit letter multiplies the number into seconds: 45m is 45 * 60 = 2700. The 30d is the
    // longest span taken; BadArguments has 31d refused.
    for (const auto &[given, seconds] : std::vector<std::pair<std::string, int64_t>>{
             {"90s", 90}, {"45m", 2700}, {"2h", 7200}, {"1d", 86400}, {"30d", 2592000}})
        EXPECT_EQ(parseWebOptions({"--idle-after=" + given}).idleAfter, seconds) << given;
    // Opening hours are minutes since midnight, 8 * 60 = 480 and 18 * 60 = 1080, and the days are
    // one bit each: 0x1f has five bits set, for Monday to Friday.
    EXPECT_EQ(parseWebOptions({"--hours=08:00-18:00,Mon-Fri"}).hours, (OpeningHours{480, 1080, 0x1f}));
    // In UTC, so that the words' days are plain: now is 2026-03-10 14:30:00Z.
    const char *saved = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer that getenv returned. After this line
    // the pointer tells only whether TZ was set at all.
    const std::string before = saved ? saved : "";
    ::setenv("TZ", "UTC", 1);
    // The C library takes up the changed TZ here; without the call, local time conversions could
    // go on with the zone read earlier.
    tzset();
    const int64_t now = 1773153000;
    // A bare time of day falls on the day of now: 09:15 is 33300 seconds after midnight,
    // 1773100800 + 33300 = 1773134100.
    const WebOptions q = parseWebOptions({"--sessions", "--from=yesterday", "--to=09:15", "--at=today"}, now);
    // The end comes before the start on this line, so the options must not depend on their order.
    // The time of --from has no Z and is read in the local zone, here UTC: midnight + 28800.
    const WebOptions r = parseWebOptions({"--sessions", "--to=today", "--from=2026-03-10T08:00"}, now);
    // The zone is put back before the first expectation, and an unset TZ is unset again rather
    // than left empty, so later tests in the process find what they had.
    if (saved)
        ::setenv("TZ", before.c_str(), 1);
    else
        ::unsetenv("TZ");
    tzset();
    EXPECT_EQ(q.error, "");
    EXPECT_EQ(q.filter.from, 1773014400); // 2026-03-09 00:00
    EXPECT_EQ(q.filter.to, 1773134100);   // 2026-03-10 09:15
    // As a moment, "today" is the day's first second; as the end of a span, below, it is the last,
    // 1773100800 + 86399, so that the whole day is covered.
    EXPECT_EQ(q.filter.at, 1773100800);   // 2026-03-10 00:00
    EXPECT_EQ(r.filter.to, 1773187199);   // the day's last second
    EXPECT_EQ(r.filter.from, 1773129600);
}

// The database a question reads when none is given.
TEST(WebCommandLine, QuestionDatabase)
{
    // The two flags are what the file checks will answer: whether the default database exists
    // here, and whether the service's one can be read.
    struct Case
    {
        std::vector<std::string> arguments;
        bool hereExists, serviceReadable;
        std::string expected;
    };
    const std::string service = "/var/lib/tavrin-web/history.sqlite";
    // The default file wins when it exists, even beside a readable service database. The service's
    // is taken only when the first is missing and the second readable; with neither, the default
    // name stays. A database named on the line is kept whatever the checks say, and --key chooses
    // as --sessions does.
    const std::vector<Case> cases = {
        {{"--sessions"}, true, true, "tavrin-history.sqlite"},
        {{"--sessions"}, false, true, service},
        {{"--sessions"}, false, false, "tavrin-history.sqlite"},
        {{"--sessions", "--database=mine.sqlite"}, false, true, "mine.sqlite"},
        {{"--key"}, false, true, service},
    };
    for (const Case &c : cases) {
        const WebOptions o = parseWebOptions(c.arguments);
        // The checks are passed in as functions that ignore their path, so the outcome does not
        // depend on the files of the machine running the test.
        EXPECT_EQ(questionDatabase(o, service, [&](const std::string &) { return c.hereExists; },
                                   [&](const std::string &) { return c.serviceReadable; }),
                  c.expected);
    }
}

TEST(WebCommandLine, RecordingAndQueries)
{
    const WebOptions r = parseWebOptions({"--spool=/var/spool/tavrin", "--database=/var/lib/h.sqlite", "--keep=30"});
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.spool, "/var/spool/tavrin");
    EXPECT_EQ(r.database, "/var/lib/h.sqlite");
    EXPECT_EQ(r.keepDays, 30);
    EXPECT_FALSE(r.roomsIfPresent);

    // One option fills two fields: the path, and the flag that was false on the line above without
    // it.
    const WebOptions rooms = parseWebOptions({"--rooms-if-present=/etc/tavrin-web/rooms"});
    EXPECT_EQ(rooms.error, "");
    EXPECT_EQ(rooms.rooms, "/etc/tavrin-web/rooms");
    EXPECT_TRUE(rooms.roomsIfPresent);

    // Full times with a Z need neither now nor the local zone. The end is taken to the second as
    // written: 1773187200, one more than "today" gives as an end.
    const WebOptions q = parseWebOptions({"--sessions", "--user=alice", "--host=pc1", "--from=2026-03-10T00:00:00Z",
                                          "--to=2026-03-11T00:00:00Z", "--at=2026-03-10T14:30:00Z", "--json"});
    EXPECT_EQ(q.error, "");
    EXPECT_TRUE(q.sessions);
    EXPECT_TRUE(q.json);
    EXPECT_EQ(q.filter.user, "alice");
    EXPECT_EQ(q.filter.host, "pc1");
    EXPECT_EQ(q.filter.from, 1773100800);
    EXPECT_EQ(q.filter.to, 1773187200);
    EXPECT_EQ(q.filter.at, 1773153000);
}

TEST(WebCommandLine, KeyAndServerNames)
{
    const WebOptions k = parseWebOptions({"--key", "--database=/var/lib/tavrin-web/history.sqlite"});
    EXPECT_EQ(k.error, "");
    EXPECT_TRUE(k.key);
    EXPECT_FALSE(k.sessions);
    EXPECT_EQ(k.database, "/var/lib/tavrin-web/history.sqlite");

    const WebOptions r = parseWebOptions({"--server-name=Office.Example.org., tavrin", "--history-allow=10.0.0.9"});
    // Names are normalised as they are split at the comma: lower case, without the final dot of a
    // full domain name, and without the blank after the comma.
    EXPECT_EQ(r.error, "");
    EXPECT_FALSE(r.key);
    EXPECT_EQ(r.access.serverNames, (std::vector<std::string>{"office.example.org", "tavrin"}));
    EXPECT_TRUE(parseWebOptions({}).access.serverNames.empty());
}

TEST(WebCommandLine, SitesAndImport)
{
    // A database may be a connection string instead of a file, and a site name may hold a space.
    const WebOptions r = parseWebOptions({"--database=postgresql://tavrin@db.example.org/tavrin", "--site=lab 2"});
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.site, "lab 2");
    EXPECT_EQ(r.database, "postgresql://tavrin@db.example.org/tavrin");
    EXPECT_EQ(parseWebOptions({}).site, "");

    // The value itself holds an equals sign; only the first one parts the option from its value,
    // and the line has to be accepted.
    const WebOptions q = parseWebOptions({"--sessions", "--site=town", "--database=service=tavrin"});
    EXPECT_EQ(q.error, "");
    EXPECT_EQ(q.site, "town");

    const WebOptions i = parseWebOptions({"--import=old.sqlite", "--database=host=/run/postgresql", "--site=lab"});
    EXPECT_EQ(i.error, "");
    EXPECT_EQ(i.import, "old.sqlite");
    EXPECT_EQ(i.site, "lab");
}

TEST(WebCommandLine, BadArguments)
{
    // Each case pairs the arguments with the full message, so changed wording fails here too. A
    // time of more than 64 characters is reported by its length, not repeated: 20 + 50000 + 1 =
    // 50021. The one padded with 40 blanks has 60 and is quoted in full. Two options that exclude
    // each other give the same message in either order.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--colour"}, "unknown option: --colour"},
        {{"spool"}, "unexpected argument: spool"},
        {{"--spool"}, "--spool needs a value: --spool=..."},
        {{"--spool="}, "--spool: no directory given"},
        {{"--sessions=yes"}, "--sessions takes no value"},
        {{"--keep=0"}, "--keep=0: not a number of days from 1 to 36500"},
        {{"--keep=12d"}, "--keep=12d: not a number of days from 1 to 36500"},
        {{"--user=alice"}, "--user belongs to a question: add --sessions"},
        {{"--json"}, "--json belongs to a question: add --sessions"},
        {{"--sessions", "--keep=3"}, "--keep belongs to recording, not to --sessions"},
        {{"--sessions", "--at=noon"},
         "--at=noon: not a time (2026-03-10T14:30:00Z, 2026-03-10, \"2026-03-10 14:30\", 14:30, today or "
         "yesterday)"},
        {{"--idle-after=0m"}, "--idle-after=0m: not a duration such as 90s, 45m, 2h or 1d (up to 30d)"},
        {{"--idle-after=90"}, "--idle-after=90: not a duration such as 90s, 45m, 2h or 1d (up to 30d)"},
        {{"--idle-after=31d"}, "--idle-after=31d: not a duration such as 90s, 45m, 2h or 1d (up to 30d)"},
        {{"--idle-after=-5m"}, "--idle-after=-5m: not a duration such as 90s, 45m, 2h or 1d (up to 30d)"},
        {{"--idle-after=2w"}, "--idle-after=2w: not a duration such as 90s, 45m, 2h or 1d (up to 30d)"},
        {{"--sessions", "--idle-after=2h"}, "--idle-after belongs to recording, not to --sessions"},
        {{"--hours=18:00-08:00"}, "--hours=18:00-08:00: the hours close before they open"},
        {{"--hours=8-18"}, "--hours=8-18: hours are HH:MM-HH:MM, then the days if not every day (08:00-18:00,Mon-Fri)"},
        {{"--hours=08:00-18:00,Mo"},
         "--hours=08:00-18:00,Mo: days are Mon, Tue, Wed, Thu, Fri, Sat, Sun or a span such as Mon-Fri"},
        {{"--sessions", "--hours=08:00-18:00"}, "--hours belongs to recording, not to --sessions"},
        {{"--rooms-if-present="}, "--rooms-if-present: no file given"},
        {{"--sessions", "--from=2026-03-11T00:00:00Z", "--to=2026-03-10T00:00:00Z"}, "--from lies after --to"},
        {{"--sessions", "--from=" + std::string(50000, '9')},
         "--from: not a time (50000 characters; a time takes 64 at most)"},
        {{"--sessions", "--to=2026-03-10T00:00:00." + std::string(50000, '0') + "Z"},
         "--to: not a time (50021 characters; a time takes 64 at most)"},
        {{"--sessions", "--at=2026-03-10T14:30:00Z" + std::string(40, ' ')},
         "--at=2026-03-10T14:30:00Z" + std::string(40, ' ')
             + ": not a time (2026-03-10T14:30:00Z, 2026-03-10, \"2026-03-10 14:30\", 14:30, today or yesterday)"},
        {{"--key=abc"}, "--key takes no value"},
        {{"--site="}, "--site: not a site name (1 to 64 characters, no control characters)"},
        {{"--site=" + std::string(65, 'a')}, "--site: not a site name (1 to 64 characters, no control characters)"},
        {{"--site=a\nb"}, "--site: not a site name (1 to 64 characters, no control characters)"},
        {{"--key", "--site=lab"}, "--site does not go with --key"},
        {{"--import="}, "--import: no file given"},
        {{"--import=a.sqlite", "--keep=3"}, "--keep belongs to recording, not to --import"},
        {{"--import=a.sqlite", "--user=alice"}, "--user does not go with --import"},
        {{"--sessions", "--import=a.sqlite"}, "--import does not go with --sessions"},
        {{"--key", "--sessions"}, "--key does not go with --sessions"},
        {{"--sessions", "--key"}, "--key does not go with --sessions"},
        {{"--key", "--user=alice"}, "--user does not go with --key"},
        {{"--key", "--listen=:8080"}, "--listen belongs to recording, not to --key"},
        {{"--sessions", "--server-name=office"}, "--server-name belongs to recording, not to --sessions"},
        {{"--server-name="},
         "--server-name: \"\" is not a host name; allowed: names such as office.example.org (letters, digits, "
         "\"-\" and \"_\" between dots), joined by commas"},
        {{"--server-name=office,,pc"},
         "--server-name: \"\" is not a host name; allowed: names such as office.example.org (letters, digits, "
         "\"-\" and \"_\" between dots), joined by commas"},
        {{"--server-name=office:8513"},
         "--server-name: \"office:8513\" is not a host name; allowed: names such as office.example.org (letters, "
         "digits, \"-\" and \"_\" between dots), joined by commas"},
        {{"--server-name=a..b"},
         "--server-name: \"a..b\" is not a host name; allowed: names such as office.example.org (letters, digits, "
         "\"-\" and \"_\" between dots), joined by commas"},
    };
    // The label is cut to 80 characters, as some arguments run to 50000. Taking the last argument
    // requires that no case has an empty list.
    for (const auto &[arguments, error] : cases)
        EXPECT_EQ(parseWebOptions(arguments).error, error) << arguments.back().substr(0, 80);
}

} // namespace
