#pragma once

#include "sessionquery.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The machine's sessions as a test sets them.
class FakeSessionQuery : public SessionQuery
{
public:
    struct Session
    {
        std::optional<std::string> user; // nullopt: the query is not answered
        std::optional<int> state;        // nullopt: the query is not answered
    };
    // WTS_CONNECTSTATE_CLASS values besides Active.
    static constexpr int Connected = 1;
    static constexpr int Disconnected = 4;

    uint32_t console = NoConsoleSession;
    std::map<uint32_t, Session> sessions;

    // `user` alone at the console, in session 1.
    void atConsole(const std::string &user)
    {
        console = 1;
        sessions = {{1, {user, Active}}};
    }

    uint32_t activeConsoleSessionId() override { return console; }
    std::optional<std::string> userName(uint32_t session) override
    {
        const auto found = sessions.find(session);
        return found == sessions.end() ? std::nullopt : found->second.user;
    }
    std::optional<int> connectState(uint32_t session) override
    {
        const auto found = sessions.find(session);
        return found == sessions.end() ? std::nullopt : found->second.state;
    }
};
