#pragma once

#include "rwhoviews.h"

class TRwhoClient;

enum class View { Users, Uptime };

// Titles of a view's columns, as UTF-8.
const GridRow &viewTitles(View view);

// The one place the window meets the core's views: appends the view's rows of
// the files `client` holds to `texts`, each cell UTF-8. When reading fails,
// the rows made before the failure are in `texts` and the error propagates.
void readViewTexts(View view, TRwhoClient &client, GridRows &texts);
