#pragma once

#include <string>

// The order in which spool files are listed, the same on every platform:
// ASCII case ignored first, then bytes, so that the order never depends on
// the directory's own.
bool spoolNameLess(const std::string &a, const std::string &b);
