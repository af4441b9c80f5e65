/*
 * Builds an IoError whose message is the caller's text, a colon and the system's wording for the
 * errno value.
 */
#include "platformerror.h"

#include <cstring>

IoError IoError::fromErrno(const std::string &what, int code)
{
    return IoError(what + ": " + std::strerror(code), code);
}
