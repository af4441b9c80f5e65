#pragma once

// The sites' present as the office page shows it: a site's hosts counted
// from its /api/now document (up and in use, up and free, down), and the
// /api/sites document of every site.

#include "historystore.h"

#include <cstdint>
#include <string>
#include <vector>

// Counts the hosts of a Tavrin --json document; `written` as given. A
// document that cannot be read counts nothing.
SitePresent countPresent(const std::string &site, const std::string &nowDocument, int64_t written);

// {"sites": [{"site", "up", "in_use", "free", "down", "written"}, ...]},
// `written` in RFC 3339 UTC.
std::string sitesDocument(const std::vector<SitePresent> &sites);
