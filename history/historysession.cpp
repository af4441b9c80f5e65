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
    return "unknown";
}

std::optional<EndReason> endReasonFromText(const std::string &text)
{
    for (const auto &[value, name] : ReasonTexts)
        if (text == name)
            return value;
    return std::nullopt;
}
