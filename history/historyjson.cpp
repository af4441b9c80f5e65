#include "historyjson.h"

#include "spoolexport.h"

nlohmann::json sessionJson(const HistorySession &session)
{
    nlohmann::json json = {
        {"site", session.site},
        {"host", session.host},
        {"user", session.user},
        {"terminal", session.terminal},
        {"login", session.login != 0 ? nlohmann::json(rfc3339(session.login)) : nlohmann::json(nullptr)},
        {"last_seen", rfc3339(session.lastSeen)},
    };
    if (session.end)
        json["end"] = rfc3339(*session.end);
    if (session.endReason)
        json["end_reason"] = endReasonText(*session.endReason);
    // Unknown (a row of before idle was kept): null.
    json["idle_seconds"] = session.idle ? nlohmann::json(*session.idle) : nlohmann::json(nullptr);
    json["idle_longest_seconds"] = session.idleLongest ? nlohmann::json(*session.idleLongest) : nlohmann::json(nullptr);
    return json;
}

std::string sessionsJsonBegin()
{
    return "{\n  \"sessions\": [";
}

std::string sessionsJsonItem(const HistorySession &session, bool first)
{
    // Texts are UTF-8 already; a stray byte still never breaks the document,
    // and a control character in a name never reaches a terminal as itself.
    const std::string object = escapedTerminalControls(
        sessionJson(session).dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    // Two levels in: every line of the object four blanks further.
    std::string item = first ? "\n    " : ",\n    ";
    for (const char c : object) {
        item += c;
        if (c == '\n')
            item += "    ";
    }
    return item;
}

std::string sessionsJsonEnd(bool any)
{
    return any ? "\n  ]\n}\n" : "]\n}\n";
}

std::string sessionsJson(const std::vector<HistorySession> &sessions)
{
    std::string document = sessionsJsonBegin();
    for (std::size_t i = 0; i < sessions.size(); ++i)
        document += sessionsJsonItem(sessions[i], i == 0);
    return document + sessionsJsonEnd(!sessions.empty());
}
