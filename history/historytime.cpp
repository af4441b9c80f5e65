#include "historytime.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace {

struct Fields
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool validDate(const Fields &f)
{
    using namespace std::chrono;
    return f.year >= 1970 && f.year <= 9999
        && year_month_day(year(f.year), month(unsigned(f.month)), day(unsigned(f.day))).ok();
}

bool validTime(const Fields &f)
{
    // A leap second reads as the last second of its minute.
    return f.hour <= 23 && f.minute <= 59 && f.second <= 60;
}

int64_t utcSeconds(const Fields &f)
{
    using namespace std::chrono;
    const sys_days day = year_month_day(year(f.year), month(unsigned(f.month)), std::chrono::day(unsigned(f.day)));
    return int64_t(day.time_since_epoch().count()) * 86400 + f.hour * 3600 + f.minute * 60
         + (f.second == 60 ? 59 : f.second);
}

// The zone's rules for that day, daylight saving included, decide the offset.
std::optional<int64_t> localSeconds(const Fields &f)
{
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == std::time_t(-1))
        return std::nullopt;
    return int64_t(t);
}

// Each shape read off the front of the text, by hand: a regular
// expression's matcher recurses once a character and so runs out of stack on
// a long enough argument. Every shape is short; nothing longer is looked at.

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Exactly `count` ASCII digits off the front of `rest`.
bool takeNumber(std::string_view &rest, std::size_t count, int &value)
{
    if (rest.size() < count)
        return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!isDigit(rest[i]))
            return false;
        value = value * 10 + (rest[i] - '0');
    }
    rest.remove_prefix(count);
    return true;
}

// One of `choices` off the front of `rest`.
bool takeOneOf(std::string_view &rest, std::string_view choices, char &taken)
{
    if (rest.empty() || choices.find(rest.front()) == std::string_view::npos)
        return false;
    taken = rest.front();
    rest.remove_prefix(1);
    return true;
}

bool take(std::string_view &rest, char expected)
{
    char taken = 0;
    return takeOneOf(rest, std::string_view(&expected, 1), taken);
}

// "YYYY-MM-DD".
bool takeDate(std::string_view &rest, Fields &f)
{
    return takeNumber(rest, 4, f.year) && take(rest, '-') && takeNumber(rest, 2, f.month) && take(rest, '-')
        && takeNumber(rest, 2, f.day);
}

// "HH:MM".
bool takeHourMinute(std::string_view &rest, Fields &f)
{
    return takeNumber(rest, 2, f.hour) && take(rest, ':') && takeNumber(rest, 2, f.minute);
}

// "." and at least one digit, dropped; or nothing.
void skipFraction(std::string_view &rest)
{
    if (rest.size() < 2 || rest[0] != '.' || !isDigit(rest[1]))
        return;
    rest.remove_prefix(1);
    while (!rest.empty() && isDigit(rest.front()))
        rest.remove_prefix(1);
}

// "Z" or "+HH:MM" / "-HH:MM" at the very end: the offset east of UTC.
std::optional<int64_t> takeZone(std::string_view rest)
{
    char sign = 0;
    if (takeOneOf(rest, "Zz", sign))
        return rest.empty() ? std::optional<int64_t>(0) : std::nullopt;
    int hours = 0;
    int minutes = 0;
    if (!takeOneOf(rest, "+-", sign) || !takeNumber(rest, 2, hours) || !take(rest, ':')
        || !takeNumber(rest, 2, minutes) || !rest.empty() || hours > 23 || minutes > 59)
        return std::nullopt;
    return int64_t(hours * 3600 + minutes * 60) * (sign == '-' ? -1 : 1);
}

// "YYYY-MM-DDTHH:MM:SS[.F...](Z|+HH:MM|-HH:MM)", "T" also "t" or a blank.
std::optional<int64_t> rfc3339Seconds(std::string_view rest)
{
    Fields f;
    char separator = 0;
    if (!takeDate(rest, f) || !takeOneOf(rest, "Tt ", separator) || !takeHourMinute(rest, f) || !take(rest, ':')
        || !takeNumber(rest, 2, f.second))
        return std::nullopt;
    skipFraction(rest);
    const auto offset = takeZone(rest);
    if (!offset || !validDate(f) || !validTime(f))
        return std::nullopt;
    return utcSeconds(f) - *offset;
}

// "HH:MM" or "HH:MM:SS".
bool takeClock(std::string_view &rest, Fields &f)
{
    if (!takeHourMinute(rest, f))
        return false;
    f.second = 0;
    return rest.empty() || (take(rest, ':') && takeNumber(rest, 2, f.second));
}

// "YYYY-MM-DD", or it and a local time: "YYYY-MM-DD HH:MM[:SS]", the blank
// also "T" or "t" (the form a date-time field of a browser gives). Whether
// the time was given.
std::optional<bool> localFields(std::string_view rest, Fields &f)
{
    if (!takeDate(rest, f))
        return std::nullopt;
    if (rest.empty())
        return false;
    char separator = 0;
    if (!takeOneOf(rest, "Tt ", separator) || !takeClock(rest, f) || !rest.empty())
        return std::nullopt;
    return true;
}

enum class DateOnly { Start, End };

// A local date, or date and time, as Unix seconds; a date alone is its
// first or its last second.
std::optional<int64_t> localTime(const Fields &f, bool timeGiven, DateOnly dateOnly)
{
    if (!validDate(f) || !validTime(f) || f.second > 59)
        return std::nullopt;
    if (timeGiven || dateOnly == DateOnly::Start)
        return localSeconds(f);
    // The day's last second: one before the next day's midnight, which a
    // change of daylight saving may have moved.
    using namespace std::chrono;
    const year_month_day next{sys_days(year_month_day(year(f.year), month(unsigned(f.month)), day(unsigned(f.day))))
                              + days(1)};
    const Fields nextDay{int(next.year()), int(unsigned(next.month())), int(unsigned(next.day()))};
    const auto midnight = localSeconds(nextDay);
    if (!midnight)
        return std::nullopt;
    return *midnight - 1;
}

std::optional<int64_t> parse(const std::string &text, DateOnly dateOnly)
{
    if (text.size() > LongestHistoryTime)
        return std::nullopt;
    if (const auto seconds = rfc3339Seconds(text))
        return seconds;
    Fields f;
    const auto timeGiven = localFields(text, f);
    if (!timeGiven)
        return std::nullopt;
    return localTime(f, *timeGiven, dateOnly);
}

// The local date `daysBack` days before the one `now` falls on.
std::optional<Fields> localDate(int64_t now, int daysBack)
{
    const std::time_t t = std::time_t(now);
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{sys_days(year_month_day(year(tm.tm_year + 1900), month(unsigned(tm.tm_mon + 1)),
                                                      day(unsigned(tm.tm_mday))))
                              - days(daysBack)};
    return Fields{int(date.year()), int(unsigned(date.month())), int(unsigned(date.day()))};
}

// "today", "yesterday" or "HH:MM[:SS]" (today's), each read against `now`.
std::optional<int64_t> parseNear(const std::string &text, DateOnly dateOnly, int64_t now)
{
    if (text == "today" || text == "yesterday") {
        const auto date = localDate(now, text == "today" ? 0 : 1);
        return date ? localTime(*date, false, dateOnly) : std::nullopt;
    }
    std::string_view rest = text;
    Fields clock;
    if (text.size() <= LongestHistoryTime && takeClock(rest, clock) && rest.empty()) {
        auto today = localDate(now, 0);
        if (!today)
            return std::nullopt;
        today->hour = clock.hour;
        today->minute = clock.minute;
        today->second = clock.second;
        return localTime(*today, true, dateOnly);
    }
    return parse(text, dateOnly);
}

} // namespace

std::optional<int64_t> parseHistoryTime(const std::string &text)
{
    return parse(text, DateOnly::Start);
}

std::optional<int64_t> parseHistoryTimeEnd(const std::string &text)
{
    return parse(text, DateOnly::End);
}

std::optional<int64_t> parseCommandTime(const std::string &text, bool end, int64_t now)
{
    return parseNear(text, end ? DateOnly::End : DateOnly::Start, now);
}
