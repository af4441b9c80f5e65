#pragma once

// The time base: conversions between Unix seconds (the record's time fields,
// UTC) and local date-times, and how both programs render times and dates.
//
// A date-time (TDateTime) counts days since 1899-12-30 00:00 local time; its
// fraction is the time of day. The time of day of a negative value is that of
// its absolute fraction, so durations render the same whatever their sign.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

using TDateTime = double;

struct CivilTime
{
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// The two wall clocks the time base reads. Tests install a fixed one to pin
// "now", the zone and a date change at midnight.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual CivilTime utcNow() const = 0;
    virtual CivilTime localNow() const = 0;
};

// The clock in use; nullptr restores the system's.
void setClock(const Clock *clock);
const Clock &currentClock();

// The platform's own wall clocks.
const Clock &systemClock();

// Set by TimeBaseStartup, never refreshed: a change of zone or of daylight
// saving while a program runs is not noticed.
extern TDateTime UnixEpochDate;
extern double LocalOffset;

// Sets UnixEpochDate, then LocalOffset := UtcOffset(), and takes the locale's
// time and date formats (LC_TIME). Both programs run it before their window.
void TimeBaseStartup();

// Local minus UTC as a fraction of a day: UTC read first, then local, each
// to the whole minute, the difference taken over date and time together.
double UtcOffset();

// Throws ConvertError for a date that does not exist or lies outside 1..9999.
TDateTime EncodeDate(int year, int month, int day);
// Throws TimeEncodingError for a component out of range (a negative one too).
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);

// Local date-time at the moment of the call, and its date at 00:00.
TDateTime Now();
TDateTime Date();
// The UTC clock as Unix seconds.
int64_t UnixNow();

// Below 86400 the value is a duration: today's date plus that time of day.
// Otherwise it is a point in time, shifted by LocalOffset. Throws
// TimeEncodingError for negative seconds other than whole days.
TDateTime UnixToLocal(int32_t seconds);

// Above 1.0 a point in time, otherwise a duration. Its time of day is taken
// after rounding to whole milliseconds, so LocalToUnix(UnixToLocal(t)) == t.
int32_t LocalToUnix(TDateTime value);

struct TimeOfDay
{
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};
TimeOfDay DecodeTime(TDateTime value);
CivilTime DecodeDateTime(TDateTime value);

// The locale's long time format applied to the time of day (no whole days,
// no zone), and its short date format applied to the date.
std::string TimeRendering(TDateTime value);
std::string DateRendering(TDateTime value);

// A duration is no time of day: the same hours, minutes and seconds as
// TimeRendering takes, always "HH:MM:SS" on a 24-hour clock, in every
// locale. A 12-hour locale would show three hours as "03:00:00 AM" and
// nothing at all as "12:00:00 AM".
std::string DurationRendering(TDateTime value);

// strftime patterns; TimeBaseStartup takes them from LC_TIME. A zone in the
// time pattern is dropped: the times of day rendered with it carry none.
void setLocaleFormats(const std::string &longTime, const std::string &shortDate);

// A platform whose formats are not strftime patterns renders them itself:
// it installs renderers that get the time of day (TimeRendering) or the date
// (DateRendering) and return the text, or nothing to fall back to the
// strftime patterns. setLocaleFormats removes them again.
using LocaleRenderer = std::function<std::optional<std::string>(const CivilTime &)>;
void setLocaleRenderers(LocaleRenderer time, LocaleRenderer date);

// The platform's part of TimeBaseStartup: takes the user's time and date
// formats and hands them to setLocaleFormats or setLocaleRenderers.
void LoadLocaleFormats();
