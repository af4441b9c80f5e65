/*
 * Turns Win32 and C runtime error codes into readable text and into IoError values that carry the
 * code.
 */
#include "win32error.h"

#include <windows.h>

#include <cstring>

std::string win32ErrorText(unsigned long code)
{
    char buffer[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, length);
    // System messages usually end in a full stop and a line break: "Access is denied.\r\n" becomes
    // "Access is denied".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '
                             || text.back() == '.'))
        text.pop_back();
    // FormatMessageA returns length 0 when it finds no text, so the number is shown instead.
    if (text.empty())
        text = "Error " + std::to_string(code);
    return text;
}

IoError win32IoError(const std::string &what, unsigned long code)
{
    return IoError(what + ": " + win32ErrorText(code), int(code));
}

// The C runtime's errors keep the C runtime's texts, as on every platform.
IoError IoError::fromErrno(const std::string &what, int code)
{
    return IoError(what + ": " + std::strerror(code), code);
}
