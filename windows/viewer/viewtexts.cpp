#include "viewtexts.h"

#include "trwhoclient.h"

const GridRow &viewTitles(View view)
{
    return view == View::Users ? UsersTitles : UptimeTitles;
}

void readViewTexts(View view, TRwhoClient &client, GridRows &texts)
{
    if (view == View::Users)
        fillUsers(client, texts);
    else
        fillUptime(client, texts);
}
