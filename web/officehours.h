#pragma once

// The clocks usage is counted by: the office's opening hours (tavrin-web
// --hours=08:00-18:00,Mon-Fri), and the reader's zone as the page tells it
// (its offset from UTC at the range's start and at each change within it),
// so that a day of 23 or 25 hours is counted as the reader lived it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct OpeningHours
{
    int open = 0, close = 24 * 60; // minutes of the local day, open included
    unsigned days = 0x7f;          // bit 0 Monday ... bit 6 Sunday

    bool operator==(const OpeningHours &) const = default;
};

// "HH:MM-HH:MM" then optionally ",DAYS" with DAYS a comma list of "Mon" or
// "Mon-Fri" (a span may wrap past Sunday). Nothing, and `problem`, when the
// text is not that.
std::optional<OpeningHours> parseOpeningHours(const std::string &text, std::string &problem);
// The same as written back, for the page to say: "08:00-18:00,Mon,Tue,Wed".
std::string openingHoursText(const OpeningHours &hours);

struct ReaderZone
{
    int64_t offset = 0; // seconds east of UTC before the first change
    std::vector<std::pair<int64_t, int64_t>> changes; // (instant, offset from it), instants rising

    bool operator==(const ReaderZone &) const = default;
};

// "MINUTES[,INSTANT:MINUTES...]": minutes east of UTC, then each change at
// a Unix instant (at most MaxZoneChanges, rising, offsets within 18 hours).
inline constexpr std::size_t MaxZoneChanges = 1000;
std::optional<ReaderZone> parseReaderZone(const std::string &text);

int64_t offsetAt(const ReaderZone &zone, int64_t instant);

struct LocalTime
{
    int weekday = 0; // 0 Monday ... 6 Sunday
    int minute = 0;  // of the day
    int year = 1970, month = 1, day = 1;
};
LocalTime localTime(const ReaderZone &zone, int64_t instant);

bool isOpen(const OpeningHours &hours, const LocalTime &local);
