#include "viewtexts.h"

#include "trwhoclient.h"

#include <utility>

const GridRow &viewTitles(View view)
{
    return view == View::Users ? UsersTitles : UptimeTitles;
}

ViewRows readViewRows(View view, TRwhoClient &client, std::vector<std::string> &unreadable)
{
    ViewFill result;
    if (view == View::Users)
        fillUsers(client, result);
    else
        fillUptime(client, result);
    unreadable = std::move(result.unreadable);
    return std::move(result.rows);
}
