#include "winsockstartup.h"

#include <winsock2.h>

WinsockStartup::WinsockStartup()
{
    WSADATA data{};
    // The endpoints use only what 1.1 had (datagrams, WSAAsyncSelect, the
    // classic database calls); 2.2 is what every Windows since 98 offers.
    m_error = WSAStartup(MAKEWORD(2, 2), &data);
}

WinsockStartup::~WinsockStartup()
{
    if (started())
        WSACleanup();
}
