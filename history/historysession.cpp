/*
 * Turns an end reason into its word and back through one table, and brings typed search text to
 * the form a search compares with.
 */
#include "historysession.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<EndReason, const char *>, 4> ReasonTexts{{
    {EndReason::Logout, "logout"},
    {EndReason::HostDown, "host down"},
    {EndReason::Restart, "restart"},
    {EndReason::Unknown, "unknown"},
}};

} // namespace

std::string endReasonText(EndReason reason)
{
    for (const auto &[value, text] : ReasonTexts)
        if (value == reason)
            return text;
    // Reached only by a value outside the table; the word still reads back as EndReason::Unknown.
    return "unknown";
}

std::optional<EndReason> endReasonFromText(const std::string &text)
{
    for (const auto &[value, name] : ReasonTexts)
        if (text == name)
            return value;
    return std::nullopt;
}

std::string searchNeedle(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    // Blank-only text stops here, so the search for the last non-blank below is sure to find one.
    if (first == std::string::npos)
        return {};
    // " Bob " has its first non-blank at 1 and its last at 3: 3 - 1 + 1 = 3 characters are kept.
    std::string needle = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    for (char &c : needle)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return needle;
}
