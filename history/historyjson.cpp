#include "historyjson.h"

#include "spoolexport.h"

nlohmann::json sessionJson(const HistorySession &session)
{
    nlohmann::json json = {
        {"host", session.host},
        {"user", session.user},
        {"terminal", session.terminal},
        {"login", rfc3339(session.login)},
        {"last_seen", rfc3339(session.lastSeen)},
    };
    if (session.end)
        json["end"] = rfc3339(*session.end);
    if (session.endReason)
        json["end_reason"] = endReasonText(*session.endReason);
    return json;
}

std::string sessionsJson(const std::vector<HistorySession> &sessions)
{
    nlohmann::json list = nlohmann::json::array();
    for (const HistorySession &session : sessions)
        list.push_back(sessionJson(session));
    const nlohmann::json document = {{"sessions", list}};
    // Texts are UTF-8 already; a stray byte still never breaks the document,
    // and a control character in a name never reaches a terminal as itself.
    return escapedTerminalControls(document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) + '\n';
}
