#pragma once

// The office as the page shows it, read from the working directory's spool:
// the uptime view's and the users view's own cells (the views' words and
// durations, their sort order), each host's state for the page's filters, and
// the summary line.

#include <nlohmann/json.hpp>

#include <string>

class TRwhoClient;

// {"generated", "summary": {"hosts", "up", "in_use", "free", "down"},
//  "uptime": {"titles", "rows": [{"cells", "sort", "state"}]},
//  "users": {"titles", "rows": [{"cells", "sort"}]}, "unreadable"}
// "sort" holds, per column, the cell's place among the column's distinct sort
// keys (ascending, equal keys equal), or -1 for an empty cell, which sorts
// last either way. "state" is "in use", "free" or "down"; a row that stands
// for no host ("No users") has "note": true instead.
nlohmann::json officeView(TRwhoClient &client);
// The same document as text, written without building it as a tree first:
// what the server sends.
std::string officeViewText(TRwhoClient &client);

// Reads the files of the working directory: the client filled from its
// listing. Throws IoError when the directory cannot be listed.
TRwhoClient listedSpool();
