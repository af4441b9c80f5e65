#pragma once

// The names this machine goes by: its host name and, when the resolver knows
// one, its fully qualified name. The office page answers requests that ask
// for these (and localhost, its addresses, --server-name).

#include <string>
#include <vector>

// As they are now; the fully qualified name is looked up again only when the
// host name changed, so a request does not wait on the resolver.
std::vector<std::string> machineNames();

// The host name alone: a recorder's site unless it is given one.
std::string hostName();
