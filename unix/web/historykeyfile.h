#pragma once

// The history's key file, "<database>.key": made once, at the recorder's
// first start, from the system's random source; readable by the service and
// its group (the administrators), nobody else, whatever the umask. An
// existing key is never replaced: the administrator may have handed it out,
// or put one of their own there.

#include <string>

// Makes the key file of `database` unless there is one. Empty when there is
// a key file now; otherwise what went wrong.
std::string makeHistoryKey(const std::string &database);
