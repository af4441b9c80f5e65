/*
 * Converts file names between record bytes and UTF-16. Each direction calls the system twice,
 * first for the length and then for the text, with explicit lengths so that no NUL is counted.
 */
#include "spoolfilename.h"

#include "recordtext.h"

#include <windows.h>

std::wstring wideFileName(const std::string &bytes)
{
    const std::string utf8 = recordTextAsUtf8(bytes);
    // The conversion call rejects a zero length, so empty names return early, here and in
    // utf8FileName.
    if (utf8.empty())
        return {};
    // Always well-formed by now, so the conversion cannot fail or substitute.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           int(utf8.size()), nullptr, 0);
    std::wstring wide(std::size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), wide.data(),
                        length);
    return wide;
}

std::optional<std::string> utf8FileName(const std::wstring &wide)
{
    if (wide.empty())
        return std::string();
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                           int(wide.size()), nullptr, 0, nullptr, nullptr);
    // An unpaired surrogate fails here, because WC_ERR_INVALID_CHARS forbids replacing it.
    if (length <= 0)
        return std::nullopt;
    std::string utf8(std::size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), int(wide.size()), utf8.data(),
                        length, nullptr, nullptr);
    return utf8;
}
