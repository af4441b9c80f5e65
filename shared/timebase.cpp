/*
 * Converts between civil dates, Unix seconds and day-count doubles, and renders those doubles as
 * text. Conversions to civil time go through one split into whole days and milliseconds, so
 * rounding is the same everywhere. The active clock, the epoch, the offset and the locale formats
 * are file-wide or global state without locking. TimeBaseStartup fills in the last three and has
 * to run before UnixToLocal or LocalToUnix handle points in time, since the epoch starts at zero.
 */
#include "timebase.h"

#include "platformerror.h"

#include <cmath>
#include <cstdio>
#include <ctime>

TDateTime UnixEpochDate = 0.0;
double LocalOffset = 0.0;

namespace {

constexpr int64_t MsPerDay = 86400000;
constexpr int64_t SecondsPerDay = 86400;
// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t EpochDays = 25569;

// Never null, and not owned: a clock passed to setClock must outlive its use here.
const Clock *activeClock = &systemClock();

std::string longTimeFormat = "%H:%M:%S";
std::string shortDateFormat = "%m/%d/%y";
// An empty renderer means the pattern above is used.
LocaleRenderer timeRenderer;
LocaleRenderer dateRenderer;

// Proleptic Gregorian calendar, days relative to 1970-01-01.
int64_t daysFromCivil(int64_t y, int m, int d)
{
    // January and February count as the end of the previous year, which puts the leap day last and
    // keeps the month formula regular.
    y -= m <= 2;
    // Division truncates toward zero, so the 399 turns it into a floor for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years always hold 146097 days. The 719468 moves day zero from 0000-03-01 to 1970-01-01.
    return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil, with the same March-based year.
void civilFromDays(int64_t z, int &year, int &month, int &day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(yoe + era * 400 + (month <= 2));
}

// The month must already be within 1 to 12, because it indexes the table.
int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Splits a date-time into whole days (truncated toward zero, carrying the
// sign) and milliseconds of its absolute time of day, rounding first so that
// 23:59:59.9996 is the next day rather than a second short.
struct Split
{
    int64_t days;
    int64_t msOfDay;
};

Split split(TDateTime value)
{
    const auto total = static_cast<int64_t>(std::llround(std::fabs(value) * double(MsPerDay)));
    // For -1.5 this gives day -1 and a time of day of 12:00, not a time counted backwards.
    const int64_t days = total / MsPerDay;
    return {value < 0 ? -days : days, total % MsPerDay};
}

TDateTime fromCivil(const CivilTime &t, bool keepSeconds)
{
    return EncodeDate(t.year, t.month, t.day)
           + EncodeTime(t.hour, t.minute, keepSeconds ? t.second : 0, keepSeconds ? t.millisecond : 0);
}

std::string format(const std::string &pattern, const std::tm &parts)
{
    char buffer[256];
    const std::size_t n = std::strftime(buffer, sizeof buffer, pattern.c_str(), &parts);
    // strftime returns 0 when the text does not fit, which gives an empty string.
    return std::string(buffer, n);
}

// A long time format may name the zone; the times of day rendered carry none.
std::string withoutZone(std::string pattern)
{
    // The spaced forms come first, so removing the zone from "%H:%M:%S %Z" leaves no trailing
    // space.
    for (const char *zone : {" %Z", " %z", "%Z", "%z"}) {
        for (auto at = pattern.find(zone); at != std::string::npos; at = pattern.find(zone))
            pattern.erase(at, std::char_traits<char>::length(zone));
    }
    return pattern;
}

} // namespace

void setClock(const Clock *clock)
{
    activeClock = clock ? clock : &systemClock();
}

const Clock &currentClock()
{
    return *activeClock;
}

void TimeBaseStartup()
{
    UnixEpochDate = EncodeDate(1970, 1, 1) + EncodeTime(0, 0, 0, 0);
    LocalOffset = UtcOffset();
    LoadLocaleFormats();
}

double UtcOffset()
{
    const CivilTime utc = currentClock().utcNow();
    const CivilTime local = currentClock().localNow();
    // Without seconds, the gap between taking the two readings does not leak into the offset as
    // odd seconds.
    return fromCivil(local, false) - fromCivil(utc, false);
}

TDateTime EncodeDate(int year, int month, int day)
{
    // The month is tested before daysInMonth is called, and || stops at the first failure.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1
        || day > daysInMonth(year, month))
        throw ConvertError("Invalid argument to date encode");
    return double(daysFromCivil(year, month, day) + EpochDays);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59
        || millisecond < 0 || millisecond > 999)
        throw TimeEncodingError("Invalid argument to time encode");
    const int64_t ms = ((int64_t(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
    // Below 1.0 for every accepted time, so adding it to a day number cannot change the day.
    return double(ms) / double(MsPerDay);
}

TDateTime Now()
{
    return fromCivil(currentClock().localNow(), true);
}

TDateTime Date()
{
    const CivilTime local = currentClock().localNow();
    return EncodeDate(local.year, local.month, local.day);
}

int64_t UnixNow()
{
    const CivilTime utc = currentClock().utcNow();
    return daysFromCivil(utc.year, utc.month, utc.day) * SecondsPerDay
           + (int64_t(utc.hour) * 60 + utc.minute) * 60 + utc.second;
}

TDateTime UnixToLocal(int32_t seconds)
{
    // The remainders are negative for negative input, which makes EncodeTime throw unless the
    // count is a whole number of days.
    const int h = (seconds / 3600) % 24;
    const int m = (seconds / 60) % 60;
    const int s = seconds % 60;
    if (seconds < SecondsPerDay)
        return Date() + EncodeTime(h, m, s, 0);
    const int d = seconds / int32_t(SecondsPerDay);
    return d + EncodeTime(h, m, s, 0) + UnixEpochDate + LocalOffset;
}

int32_t LocalToUnix(TDateTime value)
{
    // Values up to 1.0 are durations and skip the shift, the counterpart of the small counts in
    // UnixToLocal.
    if (value > 1.0)
        value = value - LocalOffset - UnixEpochDate;
    const Split parts = split(value);
    // Dropping milliseconds here is sound because split has rounded already. Truncating the double
    // directly could lose a second to rounding error in the offset.
    const int64_t seconds = parts.days * SecondsPerDay + parts.msOfDay / 1000;
    return static_cast<int32_t>(seconds);
}

TimeOfDay DecodeTime(TDateTime value)
{
    const int64_t ms = split(value).msOfDay;
    return {int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60), int(ms % 1000)};
}

CivilTime DecodeDateTime(TDateTime value)
{
    const Split parts = split(value);
    CivilTime t;
    civilFromDays(parts.days - EpochDays, t.year, t.month, t.day);
    // Splits the same value again, so a time that rounds up to midnight agrees with the date taken
    // above.
    const TimeOfDay tod = DecodeTime(value);
    t.hour = tod.hour;
    t.minute = tod.minute;
    t.second = tod.second;
    t.millisecond = tod.millisecond;
    return t;
}

std::string TimeRendering(TDateTime value)
{
    const TimeOfDay tod = DecodeTime(value);
    std::tm parts{};
    parts.tm_hour = tod.hour;
    parts.tm_min = tod.minute;
    parts.tm_sec = tod.second;
    // Gives strftime a real date, 1970-01-01, as a zeroed tm has day 0 of the month.
    parts.tm_mday = 1;
    parts.tm_year = 70;
    if (timeRenderer) {
        if (auto text = timeRenderer({1970, 1, 1, tod.hour, tod.minute, tod.second, 0}))
            return *text;
    }
    return format(longTimeFormat, parts);
}

std::string DurationRendering(TDateTime value)
{
    const TimeOfDay tod = DecodeTime(value);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", tod.hour, tod.minute, tod.second);
    return text;
}

std::string DateRendering(TDateTime value)
{
    const CivilTime t = DecodeDateTime(value);
    if (dateRenderer) {
        if (auto text = dateRenderer({t.year, t.month, t.day, 0, 0, 0, 0}))
            return *text;
    }
    std::tm parts{};
    parts.tm_year = t.year - 1900;
    parts.tm_mon = t.month - 1;
    parts.tm_mday = t.day;
    const int64_t unixDays = daysFromCivil(t.year, t.month, t.day);
    // The remainder lies between -6 and 6, and 11 is Thursday's 4 plus 7, which keeps the sum
    // positive. For 2024-03-15, 19797 % 7 is 1, and 12 % 7 gives 5, a Friday.
    parts.tm_wday = int(((unixDays % 7) + 11) % 7); // 1970-01-01 was a Thursday
    parts.tm_yday = int(unixDays - daysFromCivil(t.year, 1, 1));
    return format(shortDateFormat, parts);
}

void setLocaleFormats(const std::string &longTime, const std::string &shortDate)
{
    longTimeFormat = withoutZone(longTime);
    shortDateFormat = shortDate;
    // Otherwise an installed renderer would still win over the new patterns.
    timeRenderer = nullptr;
    dateRenderer = nullptr;
}

// The patterns stay in place, to be used when a renderer returns no text.
void setLocaleRenderers(LocaleRenderer time, LocaleRenderer date)
{
    timeRenderer = std::move(time);
    dateRenderer = std::move(date);
}
