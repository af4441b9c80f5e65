#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Every form is short; a text past this many characters is none.
constexpr std::size_t LongestHistoryTime = 64;

// A time as the command line and the web page take it: RFC 3339
// ("2026-03-10T14:30:00Z", "2026-03-10T15:30:00+01:00", fractions of a second
// dropped) or a local date "YYYY-MM-DD" (its midnight) or local date and time
// "YYYY-MM-DD HH:MM[:SS]", "T" also standing between them. Nothing for any other text, nor for any text longer
// than LongestHistoryTime characters, however long its fraction of a second.
std::optional<int64_t> parseHistoryTime(const std::string &text);

// As parseHistoryTime, but a date alone stands for the whole day: its last
// second. An end of a range ("--to=2026-03-10") then includes that day.
std::optional<int64_t> parseHistoryTimeEnd(const std::string &text);

// As the command line takes a time: the forms above and, read against `now`
// in the local zone, "today", "yesterday" (a date, as above) and "HH:MM" or
// "HH:MM:SS" (today's). `end` as parseHistoryTimeEnd.
std::optional<int64_t> parseCommandTime(const std::string &text, bool end, int64_t now);
