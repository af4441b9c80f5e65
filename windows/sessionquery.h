#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the console's user is found by: Remote Desktop Services' view of the
// sessions on this machine, shaped like its calls, so that tests can stand
// in for it.
class SessionQuery
{
public:
    // WTSGetActiveConsoleSessionId's answer while no session is attached to
    // the console (between two sessions).
    static constexpr uint32_t NoConsoleSession = 0xFFFFFFFF;
    // WTS_CONNECTSTATE_CLASS's WTSActive: a user is logged on and the session
    // is attached to its screen.
    static constexpr int Active = 0;

    virtual ~SessionQuery() = default;

    virtual uint32_t activeConsoleSessionId() = 0;
    // The session's user name (WTSUserName), empty while nobody is logged on
    // in it; nullopt when the system gives no answer.
    virtual std::optional<std::string> userName(uint32_t session) = 0;
    // The session's WTS_CONNECTSTATE_CLASS (WTSConnectState); nullopt when
    // the system gives no answer.
    virtual std::optional<int> connectState(uint32_t session) = 0;
};
