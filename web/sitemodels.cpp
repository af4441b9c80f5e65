/*
 * Turns a site's JSON document back into a spool and keeps the office model built from it. The
 * text is parsed once, then each host object and its session objects are converted by small
 * readers that treat a missing or mistyped field as absent. The model is stored per site together
 * with the exact text and idle limit it was made from, and a later call with the same pair gets it
 * without parsing. A lock guards the map but not the conversion.
 */
#include "sitemodels.h"

#include "historytime.h"

#include <algorithm>

namespace {

using Json = nlohmann::json;

std::optional<int64_t> timeOf(const Json &object, const char *name)
{
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return parseHistoryTime(found->get<std::string>());
}

// Takes JSON integers only: 1.5 or a quoted "15" counts as absent.
template <typename T> std::optional<T> numberOf(const Json &object, const char *name)
{
    const auto found = object.find(name);
    if (found == object.end() || !found->is_number_integer())
        return std::nullopt;
    return found->get<T>();
}

std::string textOf(const Json &object, const char *name)
{
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

ExportSession sessionOf(const Json &value)
{
    ExportSession session;
    session.user = textOf(value, "user");
    session.terminal = textOf(value, "terminal");
    session.login = timeOf(value, "login").value_or(0);
    session.idleSeconds = numberOf<int32_t>(value, "idle_seconds").value_or(0);
    return session;
}

ExportHost hostOf(const Json &value)
{
    ExportHost host;
    host.host = textOf(value, "host");
    host.up = value.value("up", false) == true;
    host.lastSeen = timeOf(value, "last_seen");
    // A down host keeps just its name and last-seen time; load, users and sessions in the document
    // are ignored.
    if (!host.up)
        return host;
    host.uptimeSeconds = numberOf<int64_t>(value, "uptime_seconds");
    host.users = numberOf<int>(value, "users");
    // All three figures or none: [12, 8, 5] is taken, while [12, 8] or [12, null, 5] leaves the
    // load unset. The size test also keeps the indexing below in range.
    const auto load = value.find("load_percent");
    if (load != value.end() && load->is_array() && load->size() == 3
        && std::all_of(load->begin(), load->end(), [](const Json &l) { return l.is_number_integer(); }))
        host.loadPercent = std::array<int32_t, 3>{(*load)[0].get<int32_t>(), (*load)[1].get<int32_t>(),
                                                  (*load)[2].get<int32_t>()};
    const auto sessions = value.find("sessions");
    if (sessions != value.end() && sessions->is_array())
        for (const Json &session : *sessions)
            if (session.is_object())
                host.sessions.push_back(sessionOf(session));
    return host;
}

} // namespace

std::optional<SpoolExport> spoolOfDocument(const std::string &document)
{
    // With exceptions off, text that is not JSON gives a discarded value, which is no object and
    // so fails the next test.
    const Json parsed = Json::parse(document, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("hosts") || !parsed["hosts"].is_array())
        return std::nullopt;
    SpoolExport spool;
    spool.generated = timeOf(parsed, "generated").value_or(0);
    for (const Json &host : parsed["hosts"])
        if (host.is_object())
            spool.hosts.push_back(hostOf(host));
    return spool;
}

std::shared_ptr<const OfficeModel> SiteModels::model(const std::string &site, const std::string &document,
                                                     int64_t idleAfter)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_held.find(site);
        if (found != m_held.end() && found->second.document == document
            && found->second.idleAfter == idleAfter)
            return found->second.model;
    }
    // Made outside the lock: one site's large document holds up no other.
    const std::optional<SpoolExport> spool = spoolOfDocument(document);
    if (!spool)
        return nullptr;
    std::shared_ptr<const OfficeModel> made = officeModel(*spool, idleAfter);
    // Another thread may have stored this site's model meanwhile; the later one replaces it, and
    // models already handed out live on through their shared pointers.
    const std::lock_guard<std::mutex> lock(m_mutex);
    // With 256 sites held, a 257th empties the map first; a changed document of a held site
    // replaces its own entry.
    if (m_held.size() >= MaxSites && !m_held.count(site))
        m_held.clear();
    m_held[site] = Held{document, idleAfter, made};
    return made;
}
