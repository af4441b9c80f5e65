#pragma once

// Shared by the viewer's tests: a pinned clock, zone and formats, and spool
// directories made of spool files written the way the daemon writes them.

#include "spoolfile.h"
#include "statusrecord.h"
#include "timebase.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

// 2026-03-10 14:30:00 UTC, a Tuesday.
constexpr int64_t PinnedUnixNow = 1773153000;
constexpr int32_t Hour = 3600;
constexpr int32_t Day = 86400;

// A wall clock standing still at a given Unix time, `offsetSeconds` east of UTC.
class FixedClock : public Clock
{
public:
    FixedClock(int64_t unixNow, int offsetSeconds) : m_now(unixNow), m_offset(offsetSeconds) {}
    CivilTime utcNow() const override { return civil(m_now); }
    CivilTime localNow() const override { return civil(m_now + m_offset); }

private:
    static CivilTime civil(int64_t seconds)
    {
        using namespace std::chrono;
        const sys_seconds t{std::chrono::seconds(seconds)};
        const sys_days day = floor<days>(t);
        const year_month_day date(day);
        const hh_mm_ss time(t - day);
        return {int(date.year()), int(unsigned(date.month())), int(unsigned(date.day())),
                int(time.hours().count()), int(time.minutes().count()),
                int(time.seconds().count()), 0};
    }
    int64_t m_now;
    int m_offset;
};

// Pins "now", the zone (LocalOffset) and the renderings for its lifetime.
class PinnedTime
{
public:
    explicit PinnedTime(int64_t unixNow = PinnedUnixNow, int offsetSeconds = 2 * Hour)
        : m_clock(unixNow, offsetSeconds)
    {
        setClock(&m_clock);
        TimeBaseStartup();
        setLocaleFormats("%H:%M:%S", "%m/%d/%y");
    }
    ~PinnedTime() { setClock(nullptr); }
    PinnedTime(const PinnedTime &) = delete;
    PinnedTime &operator=(const PinnedTime &) = delete;

private:
    FixedClock m_clock;
};

// A user's locale with a 12-hour clock, taken as the programs take theirs at
// start (LoadLocaleFormats): en_US.UTF-8 through LC_ALL on Linux, which
// scripts/deps.sh generates; under wine the prefix's user locale, English
// (United States). Puts LC_ALL, LC_TIME and the C renderings back after.
class TwelveHourUserLocale
{
public:
    TwelveHourUserLocale() : m_savedTime(std::setlocale(LC_TIME, nullptr))
    {
#ifndef _WIN32
        if (const char *all = std::getenv("LC_ALL"))
            m_savedAll = all;
        ::setenv("LC_ALL", "en_US.UTF-8", 1);
#endif
        LoadLocaleFormats();
    }
    ~TwelveHourUserLocale()
    {
#ifndef _WIN32
        if (m_savedAll)
            ::setenv("LC_ALL", m_savedAll->c_str(), 1);
        else
            ::unsetenv("LC_ALL");
#endif
        std::setlocale(LC_TIME, m_savedTime.c_str());
        setLocaleFormats("%H:%M:%S", "%m/%d/%y");
    }
    TwelveHourUserLocale(const TwelveHourUserLocale &) = delete;
    TwelveHourUserLocale &operator=(const TwelveHourUserLocale &) = delete;

    // False where en_US.UTF-8 was never generated: a test must then fail,
    // since the C locale's 24-hour clock would hide what it looks for.
    static bool installed()
    {
#ifdef _WIN32
        return true;
#else
        return std::string(std::setlocale(LC_TIME, nullptr)) == "en_US.UTF-8";
#endif
    }

private:
    std::string m_savedTime;
    std::optional<std::string> m_savedAll;
};

#define ASSERT_TWELVE_HOUR_LOCALE()                                                               \
    ASSERT_TRUE(TwelveHourUserLocale::installed())                                                \
        << "en_US.UTF-8 is not generated here: scripts/deps.sh does it"

// A fresh temporary directory that is the working directory, and so the
// spool directory, for the lifetime of the object; removed with everything in
// it afterwards.
class SpoolDir
{
public:
    SpoolDir() : m_previous(std::filesystem::current_path())
    {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        do
            m_path = base / ("tavrin-spool-" + std::to_string(random()));
        while (!std::filesystem::create_directory(m_path));
        std::filesystem::current_path(m_path);
    }
    ~SpoolDir()
    {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    SpoolDir(const SpoolDir &) = delete;
    SpoolDir &operator=(const SpoolDir &) = delete;

    std::string path() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
    std::filesystem::path m_previous;
};

struct EntrySpec
{
    std::string line;
    std::string name;
    int32_t out_time = 0;
    int32_t we_idle = 0;
};

inline StatusRecord makeRecord(const std::string &host, int32_t sendtime, int32_t recvtime,
                               std::array<int32_t, 3> loads, int32_t boottime,
                               const std::vector<EntrySpec> &entries = {})
{
    StatusRecord r;
    r.wd_vers = 1;
    r.wd_type = 1;
    r.wd_sendtime = sendtime;
    r.wd_recvtime = recvtime;
    setFieldText(r.wd_hostname, host);
    r.wd_loadav = loads;
    r.wd_boottime = boottime;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        setFieldText(r.wd_we[i].out_line, entries[i].line);
        setFieldText(r.wd_we[i].out_name, entries[i].name);
        r.wd_we[i].out_time = entries[i].out_time;
        r.wd_we[i].we_idle = entries[i].we_idle;
    }
    return r;
}

inline void setModified(const std::string &name, int64_t unixSeconds)
{
    const std::chrono::sys_seconds time{std::chrono::seconds(unixSeconds)};
    std::error_code error;
    std::filesystem::last_write_time(name, std::chrono::file_clock::from_sys(time), error);
    ASSERT_FALSE(error) << name << ": " << error.message();
}

inline void writeBytes(const std::string &name, const std::vector<uint8_t> &bytes, int64_t modified)
{
    writeSpoolFile(name, bytes);
    setModified(name, modified);
}

// Writes "whod.<host>" in the working directory as a daemon stores it, last
// modified at `modified` (Unix seconds).
inline void writeHost(const StatusRecord &record, int entries, int64_t modified)
{
    std::vector<uint8_t> bytes(recordLength(entries));
    encodeRecord(record, entries, ByteOrder::Spool, bytes);
    writeBytes(spoolFileName(record), bytes, modified);
}

inline void writeHost(const StatusRecord &record, int entries, bool up)
{
    writeHost(record, entries, up ? PinnedUnixNow - 60 : PinnedUnixNow - 3600);
}

// The office a 12-hour locale is tried on, "now" pinned at 16:30:00 local:
// pc1 up 3 hours, its user alice logged in at 09:01:01 and idle 2 min 5 s;
// pc2 up 1 minute, bob not idle, logged in at 16:29:00; pc3 down, last heard
// of 20 minutes ago; oldbox down since 2026-03-07.
inline void writeTwelveHourOffice()
{
    constexpr int32_t now = int32_t(PinnedUnixNow);
    writeHost(makeRecord("pc1", 3 * Hour, 0, {37, 35, 0}, 0,
                         {{"win95", "alice", now - (7 * Hour + 28 * 60 + 59), 2 * 60 + 5}}),
              1, true);
    writeHost(makeRecord("pc2", 60, 0, {1, 2, 3}, 0, {{"win95", "bob", now - 60, 0}}), 1, true);
    writeHost(makeRecord("pc3", 2 * Hour, now - 20 * 60, {4, 5, 6}, 0, {{"win95", "carol", now - Hour, 0}}),
              1, PinnedUnixNow - 20 * 60);
    writeHost(makeRecord("oldbox", now - 3 * Day, now - 3 * Day, {7, 8, 9}, 0), 0, PinnedUnixNow - 3 * Day);
}

