/*
 * Parses weekly opening hours and a reader's time zone, and tells whether an instant falls within
 * the hours. localTime turns Unix seconds into the reader's minute, weekday and date by way of
 * offsetAt, and isOpen compares the result with the hours. Times of day are minutes from midnight,
 * days are bits with Monday as bit 0, and zone offsets are seconds. The parsers return nothing for
 * text they cannot read, and parseOpeningHours also says why.
 */
#include "officehours.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace {

constexpr std::array<const char *, 7> DayNames{"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

std::optional<int> number(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "8x" is refused rather than read as 8.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "HH:MM", 00:00 to 24:00.
std::optional<int> clockMinute(std::string_view text)
{
    if (text.size() != 5 || text[2] != ':')
        return std::nullopt;
    const auto hours = number(text.substr(0, 2)), minutes = number(text.substr(3, 2));
    if (!hours || !minutes || *minutes > 59 || *hours > 24 || (*hours == 24 && *minutes != 0))
        return std::nullopt;
    // 24:00 gives 1440, one past the last minute of a day, so that hours can run up to midnight.
    return *hours * 60 + *minutes;
}

std::optional<int> dayIndex(std::string_view text)
{
    // Case does not matter, but the name must be exactly the three letters: "MON" is found,
    // "Monday" is not.
    std::string lower;
    for (const char c : text)
        lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (int i = 0; i < 7; ++i)
        if (lower == DayNames[std::size_t(i)])
            return i;
    return std::nullopt;
}

// "Mon" or "Mon-Fri"; a span past Sunday goes round.
std::optional<unsigned> daySpan(std::string_view text)
{
    const auto dash = text.find('-');
    const auto first = dayIndex(text.substr(0, dash));
    // A single day is a span that ends where it starts.
    const auto last = dash == std::string_view::npos ? first : dayIndex(text.substr(dash + 1));
    if (!first || !last)
        return std::nullopt;
    unsigned days = 0;
    // The bit is set before the test for the last day, so a single day gets its bit and "Mon-Sun"
    // stops after all seven. "Sat-Mon" visits 5, 6 and 0 and gives 0x61.
    for (int day = *first;; day = (day + 1) % 7) {
        days |= 1u << day;
        if (day == *last)
            break;
    }
    return days;
}

// Days from 1970-01-01 to a civil date and back (proleptic Gregorian).
void civilFromDays(int64_t days, int &year, int &month, int &day)
{
    // Counts from 0000-03-01 instead of 1970-01-01. With years starting in March the leap day is a
    // year's last day and does not shift the months before it.
    days += 719468;
    // An era is 400 years, 146097 days. The correction rounds down for negative days, which keeps
    // dayOfEra within 0 to 146096.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // The month counted from March as 0. Day 0 of Unix time reaches this with dayOfYear 306:
    // shifted is 1532 / 153 = 10, the day 306 - 306 + 1 = 1 and the month 10 - 9 = 1.
    const int64_t shifted = (5 * dayOfYear + 2) / 153;
    day = int(dayOfYear - (153 * shifted + 2) / 5 + 1);
    month = int(shifted < 10 ? shifted + 3 : shifted - 9);
    // January and February belong to the March year before, hence the added 1: 369 + 4 * 400 + 1 =
    // 1970.
    year = int(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

int64_t floorDiv(int64_t a, int64_t b)
{
    // Division in C++ rounds toward zero; this takes one off when there is a remainder and the
    // signs differ, so -1 by 86400 gives -1, not 0.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

} // namespace

std::optional<OpeningHours> parseOpeningHours(const std::string &text, std::string &problem)
{
    const std::string_view all(text);
    const auto comma = all.find(',');
    const std::string_view span = all.substr(0, comma);
    const auto dash = span.find('-');
    const auto open = dash == std::string_view::npos ? std::nullopt : clockMinute(span.substr(0, dash));
    const auto close = dash == std::string_view::npos ? std::nullopt : clockMinute(span.substr(dash + 1));
    if (!open || !close) {
        problem = "hours are HH:MM-HH:MM, then the days if not every day (08:00-18:00,Mon-Fri)";
        return std::nullopt;
    }
    // Hours cannot run past midnight: "22:00-06:00" is refused. isOpen relies on open lying before
    // close.
    if (*close <= *open) {
        problem = "the hours close before they open";
        return std::nullopt;
    }
    // Without a comma every day is open, 0x7f being all seven bits; with one, the mask starts
    // empty and the loop below fills it.
    OpeningHours hours{*open, *close, comma == std::string_view::npos ? 0x7fu : 0u};
    for (std::string_view rest = comma == std::string_view::npos ? std::string_view() : all.substr(comma + 1);
         comma != std::string_view::npos;) {
        const auto next = rest.find(',');
        const auto days = daySpan(rest.substr(0, next));
        // An empty part is no day, so a trailing comma is an error as well.
        if (!days) {
            problem = "days are Mon, Tue, Wed, Thu, Fri, Sat, Sun or a span such as Mon-Fri";
            return std::nullopt;
        }
        hours.days |= *days;
        if (next == std::string_view::npos)
            break;
        rest = rest.substr(next + 1);
    }
    return hours;
}

std::string openingHoursText(const OpeningHours &hours)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d-%02d:%02d", hours.open / 60, hours.open % 60, hours.close / 60,
                  hours.close % 60);
    std::string written = text;
    // Days are left out when all seven are set, and otherwise written one by one: "Mon-Fri" comes
    // back as ",Mon,Tue,Wed,Thu,Fri", which parseOpeningHours reads to the same mask.
    for (std::size_t day = 0; day < 7 && hours.days != 0x7f; ++day)
        if (hours.days & (1u << day))
            written += std::string(",") + char(DayNames[day][0] - 'a' + 'A') + (DayNames[day] + 1);
    return written;
}

std::optional<ReaderZone> parseReaderZone(const std::string &text)
{
    // Offsets are given in minutes, at most 18 hours either way, and stored as seconds.
    constexpr int MaxMinutes = 18 * 60;
    std::string_view rest(text);
    const auto minutesOf = [](std::string_view part) -> std::optional<int64_t> {
        // from_chars takes a minus sign but no plus, so a plus is removed first.
        if (!part.empty() && part.front() == '+')
            part.remove_prefix(1);
        const auto value = number(part);
        if (!value || *value < -MaxMinutes || *value > MaxMinutes)
            return std::nullopt;
        return int64_t(*value) * 60;
    };
    auto comma = rest.find(',');
    const auto first = minutesOf(rest.substr(0, comma));
    if (!first)
        return std::nullopt;
    // The first number holds until the first change; each later part is INSTANT:MINUTES.
    // "60,1000:120" means 3600 seconds before instant 1000 and 7200 from then on.
    ReaderZone zone{*first, {}};
    while (comma != std::string_view::npos) {
        rest = rest.substr(comma + 1);
        comma = rest.find(',');
        const std::string_view change = rest.substr(0, comma);
        const auto colon = change.find(':');
        int64_t instant = 0;
        const std::string_view when = change.substr(0, colon);
        const auto [end, error] = std::from_chars(when.data(), when.data() + when.size(), instant);
        const auto offset = colon == std::string_view::npos ? std::nullopt : minutesOf(change.substr(colon + 1));
        // Instants must strictly rise, because offsetAt stops at the first change that lies ahead.
        if (when.empty() || error != std::errc() || end != when.data() + when.size() || !offset
            || zone.changes.size() >= MaxZoneChanges
            || (!zone.changes.empty() && instant <= zone.changes.back().first))
            return std::nullopt;
        zone.changes.emplace_back(instant, *offset);
    }
    return zone;
}

int64_t offsetAt(const ReaderZone &zone, int64_t instant)
{
    int64_t offset = zone.offset;
    for (const auto &[when, after] : zone.changes) {
        // A change counts from its own instant on; before the first one the zone's starting offset
        // holds.
        if (when > instant)
            break;
        offset = after;
    }
    return offset;
}

LocalTime localTime(const ReaderZone &zone, int64_t instant)
{
    const int64_t local = instant + offsetAt(zone, instant);
    // Rounding down keeps the minute within 0 to 1439 before 1970 too: a local time of -60 is day
    // -1, minute 86340 / 60 = 1439.
    const int64_t days = floorDiv(local, 86400);
    LocalTime time;
    time.minute = int((local - days * 86400) / 60);
    // 1970-01-01 was a Thursday.
    time.weekday = int(((days % 7) + 7 + 3) % 7);
    civilFromDays(days, time.year, time.month, time.day);
    return time;
}

bool isOpen(const OpeningHours &hours, const LocalTime &local)
{
    // The closing minute is already shut: 08:00-18:00 covers minutes 480 to 1079.
    return (hours.days & (1u << local.weekday)) != 0 && local.minute >= hours.open && local.minute < hours.close;
}
