#pragma once

#include "rwhoviews.h"

#include <string>
#include <vector>

class TRwhoClient;

enum class View { Users, Uptime };

// Titles of a view's columns, as UTF-8.
const GridRow &viewTitles(View view);

// The one place the window meets the core's views: the view's rows of the
// files `client` holds, as values, in the files' order; the grid makes the
// texts of the rows it shows. Files that cannot be read are left out; the
// fill's `unreadable` names each.
ValueFill readViewValues(View view, TRwhoClient &client);
