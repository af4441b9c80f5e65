#pragma once

// A wall clock standing still at one Unix time, UTC for local time too: what
// the viewer's hidden test option "--clock=SECONDS" ("/clock=" on Windows)
// installs, so that two runs over one spool print the same bytes on both
// editions.

#include "timebase.h"

#include <chrono>
#include <cstdint>

class StoppedClock : public Clock
{
public:
    explicit StoppedClock(int64_t unixSeconds) : m_now(unixSeconds) {}
    CivilTime utcNow() const override { return civil(); }
    CivilTime localNow() const override { return civil(); }

private:
    CivilTime civil() const
    {
        using namespace std::chrono;
        const sys_seconds t{seconds(m_now)};
        const sys_days day = floor<days>(t);
        const year_month_day date(day);
        const hh_mm_ss time(t - day);
        return {int(date.year()), int(unsigned(date.month())), int(unsigned(date.day())),
                int(time.hours().count()), int(time.minutes().count()), int(time.seconds().count()), 0};
    }
    int64_t m_now;
};
