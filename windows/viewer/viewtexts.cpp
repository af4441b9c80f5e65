/*
 * Picks the column titles and the row reader for a view; anything but Users counts as Uptime.
 */
#include "viewtexts.h"

#include "trwhoclient.h"


const GridRow &viewTitles(View view)
{
    return view == View::Users ? UsersTitles : UptimeTitles;
}

ValueFill readViewValues(View view, TRwhoClient &client)
{
    ValueFill result;
    if (view == View::Users)
        readUsers(client, result);
    else
        readUptime(client, result);
    return result;
}
