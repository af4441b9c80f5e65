/*
 * Supplies the program's real clock as civil time, in UTC or local time, and passes the C
 * library's locale patterns for time and date to setLocaleFormats.
 */
#include "timebase.h"

#include <ctime>
#include <langinfo.h>
#include <locale.h>

namespace {

class SystemClock : public Clock
{
public:
    CivilTime utcNow() const override { return read(false); }
    CivilTime localNow() const override { return read(true); }

private:
    static CivilTime read(bool local)
    {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::tm parts{};
        if (local)
            ::localtime_r(&now.tv_sec, &parts);
        else
            ::gmtime_r(&now.tv_sec, &parts);
        // tm counts years from 1900 and months from 0. Nanoseconds are cut, not rounded, to
        // milliseconds: 999999999 gives 999.
        return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                parts.tm_min, parts.tm_sec, int(now.tv_nsec / 1000000)};
    }
};

} // namespace

const Clock &systemClock()
{
    static const SystemClock clock;
    return clock;
}

void LoadLocaleFormats()
{
    ::setlocale(LC_TIME, "");
    const std::string time = ::nl_langinfo(T_FMT);
    const std::string date = ::nl_langinfo(D_FMT);
    setLocaleFormats(time.empty() ? "%H:%M:%S" : time, date.empty() ? "%m/%d/%y" : date);
}
