/*
 * Reads the recorded reach in two steps, first the value's size and then its text, and sorts the
 * outcome into three: the text converted to the ANSI code page, nothing at all when the value is
 * absent, or a refusal that says why.
 */
#include "recordedreach.h"

#include "win32error.h"

#include <vector>

namespace {

const wchar_t ReachValue[] = L"Reach";

std::string ansi(const std::wstring &wide)
{
    if (wide.empty())
        return {};
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(std::size_t(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), int(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

} // namespace

RecordedReach readRecordedReach(HKEY root, const wchar_t *keyPath, const std::string &keyName)
{
    const std::string where = "The value Reach in " + keyName;
    // The value can change between asking its size and reading it: ask
    // again, a bounded number of times.
    DWORD size = 0;
    LSTATUS read = RegGetValueW(root, keyPath, ReachValue, RRF_RT_REG_SZ, nullptr, nullptr, &size);
    for (int attempt = 0; attempt < 4 && read == ERROR_SUCCESS; ++attempt) {
        // Sizes are in bytes: for "who" the registry reports 8 with the terminator, which gives 5
        // elements here and a room of 10, one character spare.
        std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
        DWORD room = DWORD(text.size() * sizeof(wchar_t));
        read = RegGetValueW(root, keyPath, ReachValue, RRF_RT_REG_SZ, nullptr, text.data(), &room);
        if (read == ERROR_SUCCESS)
            return {ansi(std::wstring(text.data())), {}};
        if (read == ERROR_MORE_DATA) {
            // The failed read left the needed byte count in room; resetting read lets the loop go
            // round with a larger buffer.
            size = room;
            read = ERROR_SUCCESS;
        }
    }
    if (read == ERROR_SUCCESS) // it grew at every attempt
        read = ERROR_MORE_DATA;
    switch (read) {
    case ERROR_FILE_NOT_FOUND:
        return {};
    case ERROR_UNSUPPORTED_TYPE:
        return {std::nullopt, where + " is not a string (REG_SZ)"};
    default:
        return {std::nullopt, where + " cannot be read: " + win32ErrorText(DWORD(read)) + " (error "
                                  + std::to_string(read) + ")"};
    }
}
