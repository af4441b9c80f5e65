#pragma once

#include "timebase.h"

#include <optional>
#include <string>

// Windows time and date pictures ("h:mm:ss tt", "M/d/yyyy") rendered by
// Windows itself for the user's locale, so the programs show times exactly as
// the rest of the desktop does. Nothing when Windows refuses the picture or
// the date (GetDateFormat knows no year before 1601).
std::optional<std::string> renderTimePicture(const std::string &picture, const CivilTime &time);
std::optional<std::string> renderDatePicture(const std::string &picture, const CivilTime &date);

// The user's long time picture (LOCALE_STIMEFORMAT) or short date picture
// (LOCALE_SSHORTDATE); empty when the locale has none.
std::string userLocalePicture(unsigned long item);
