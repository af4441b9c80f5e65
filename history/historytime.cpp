#include "historytime.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>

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
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == std::time_t(-1))
        return std::nullopt;
    return int64_t(t);
}

int number(const std::ssub_match &match)
{
    return std::stoi(match.str());
}

std::optional<int64_t> rfc3339Seconds(const std::string &text)
{
    static const std::regex pattern(
        R"(([0-9]{4})-([0-9]{2})-([0-9]{2})[Tt ]([0-9]{2}):([0-9]{2}):([0-9]{2})(\.[0-9]+)?([Zz]|([+-])([0-9]{2}):([0-9]{2})))");
    std::smatch m;
    if (!std::regex_match(text, m, pattern))
        return std::nullopt;
    const Fields f{number(m[1]), number(m[2]), number(m[3]), number(m[4]), number(m[5]), number(m[6])};
    if (!validDate(f) || !validTime(f))
        return std::nullopt;
    int64_t offset = 0;
    if (m[9].matched) {
        const int hours = number(m[10]);
        const int minutes = number(m[11]);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (m[9].str() == "-" ? -1 : 1);
    }
    return utcSeconds(f) - offset;
}

enum class DateOnly { Start, End };

std::optional<int64_t> parse(const std::string &text, DateOnly dateOnly)
{
    if (const auto seconds = rfc3339Seconds(text))
        return seconds;
    static const std::regex pattern(R"(([0-9]{4})-([0-9]{2})-([0-9]{2})(?: ([0-9]{2}):([0-9]{2}))?)");
    std::smatch m;
    if (!std::regex_match(text, m, pattern))
        return std::nullopt;
    Fields f{number(m[1]), number(m[2]), number(m[3])};
    if (m[4].matched) {
        f.hour = number(m[4]);
        f.minute = number(m[5]);
    }
    if (!validDate(f) || !validTime(f))
        return std::nullopt;
    if (m[4].matched || dateOnly == DateOnly::Start)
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

} // namespace

std::optional<int64_t> parseHistoryTime(const std::string &text)
{
    return parse(text, DateOnly::Start);
}

std::optional<int64_t> parseHistoryTimeEnd(const std::string &text)
{
    return parse(text, DateOnly::End);
}
