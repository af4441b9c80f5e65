#pragma once

#include "daemoncomponents.h"

#include "winsockstartup.h"

// The daemon's two endpoints over Winsock, for both the window and the
// service. Without Winsock every socket call fails: those failures are not
// said one by one (the daemon simply neither sends nor receives); the
// program says it once, at its end. `winsock` must outlive the endpoints.
DaemonComponents::EndpointFactory winsockEndpoints(const WinsockStartup &winsock);
