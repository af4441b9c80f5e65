/*
 * Counts one site's hosts by state from its stored document, and writes the counts of many sites
 * as one JSON text.
 */
#include "sitepresent.h"

#include "spoolexport.h"

#include <nlohmann/json.hpp>

SitePresent countPresent(const std::string &site, const std::string &nowDocument, int64_t written)
{
    SitePresent counts;
    counts.site = site;
    counts.written = written;
    const nlohmann::json document = nlohmann::json::parse(nowDocument, nullptr, false);
    if (!document.is_object() || !document.contains("hosts") || !document["hosts"].is_array())
        return counts;
    for (const auto &host : document["hosts"]) {
        if (!host.is_object())
            continue;
        const bool up = host.value("up", false);
        const bool used = host.contains("sessions") && host["sessions"].is_array() && !host["sessions"].empty();
        // An up host adds to inUse or free and also to up: two sessions make it in use, an empty
        // or missing list free. A down host adds to down whatever sessions it lists.
        ++(up ? (used ? counts.inUse : counts.free) : counts.down);
        counts.up += up ? 1 : 0;
    }
    return counts;
}

std::string sitesDocument(const std::vector<SitePresent> &sites)
{
    nlohmann::json list = nlohmann::json::array();
    for (const SitePresent &site : sites)
        list.push_back({{"site", site.site},
                        {"up", site.up},
                        {"in_use", site.inUse},
                        {"free", site.free},
                        {"down", site.down},
                        {"written", rfc3339(site.written)}});
    // By default dump throws on text that is not valid UTF-8; with replace, a bad byte in a site's
    // name becomes U+FFFD.
    return nlohmann::json{{"sites", list}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
