/*
 * Formats a CivilTime through Windows' ANSI locale calls. Both render functions convert it to a
 * SYSTEMTIME, let the system write into a stack buffer and pass the returned length to one helper,
 * which yields the text or nothing. The pictures they take can come from userLocalePicture, which
 * reads them from the same user locale.
 */
#include "localepictures.h"

#include <windows.h>

namespace {

SYSTEMTIME systemTime(const CivilTime &t)
{
    // The weekday stays 0: GetDateFormat works it out from the date itself.
    SYSTEMTIME st{};
    st.wYear = WORD(t.year);
    st.wMonth = WORD(t.month);
    st.wDay = WORD(t.day);
    st.wHour = WORD(t.hour);
    st.wMinute = WORD(t.minute);
    st.wSecond = WORD(t.second);
    st.wMilliseconds = WORD(t.millisecond);
    return st;
}

// Both calls return the length with its NUL, or 0 on failure.
std::optional<std::string> rendered(const char *buffer, int length)
{
    if (length <= 0)
        return std::nullopt;
    return std::string(buffer, std::size_t(length - 1));
}

} // namespace

std::optional<std::string> renderTimePicture(const std::string &picture, const CivilTime &time)
{
    const SYSTEMTIME st = systemTime(time);
    char buffer[128];
    return rendered(buffer, GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, picture.c_str(), buffer,
                                           sizeof buffer));
}

std::optional<std::string> renderDatePicture(const std::string &picture, const CivilTime &date)
{
    // Tested before systemTime narrows the year to 16 bits, where 67560 would wrap to 2024.
    if (date.year < 1601 || date.year > 30827)
        return std::nullopt;
    const SYSTEMTIME st = systemTime(date);
    char buffer[128];
    return rendered(buffer, GetDateFormatA(LOCALE_USER_DEFAULT, 0, &st, picture.c_str(), buffer,
                                           sizeof buffer));
}

std::string userLocalePicture(unsigned long item)
{
    char buffer[128];
    const int length = GetLocaleInfoA(LOCALE_USER_DEFAULT, LCTYPE(item), buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, std::size_t(length - 1)) : std::string();
}
