#pragma once

#include "platformerror.h"

#include <string>

// The system's own text for a Win32 or Winsock error code, without the
// trailing full stop and line break (the error report adds its own stop).
std::string win32ErrorText(unsigned long code);

// "<what>: <the system's text for code>", carrying the code.
IoError win32IoError(const std::string &what, unsigned long code);
