#pragma once

#include "rwhoviews.h"

#include <string>
#include <vector>

class TRwhoClient;

enum class View { Users, Uptime };

// Titles of a view's columns, as UTF-8.
const GridRow &viewTitles(View view);

// The one place the window meets the core's views: the view's rows of the
// files `client` holds, each cell UTF-8 with its sort keys, in the files'
// order. Files that cannot be read are left out; `unreadable` gets one line
// naming each.
ViewRows readViewRows(View view, TRwhoClient &client, std::vector<std::string> &unreadable);
