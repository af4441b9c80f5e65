#pragma once

#include "sessionquery.h"

// The sessions as Remote Desktop Services tells them (wtsapi32, ANSI forms).
class WtsSessionQuery : public SessionQuery
{
public:
    uint32_t activeConsoleSessionId() override;
    std::optional<std::string> userName(uint32_t session) override;
    std::optional<int> connectState(uint32_t session) override;
};
