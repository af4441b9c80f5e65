#include "spoollisting.h"

#include "spoolfilename.h"
#include "win32error.h"
#include "win32handle.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

constexpr char Prefix[] = "whod.";
constexpr std::size_t PrefixLength = sizeof Prefix - 1;

unsigned char lower(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// FindFirstFile's "whod.*" also matches "whod" itself and any file whose 8.3
// short name happens to start with "WHOD.", so the long name decides.
bool hasSpoolPrefix(const wchar_t *name)
{
    for (std::size_t i = 0; i < PrefixLength; ++i) {
        const wchar_t c = name[i];
        if (c == L'\0' || c >= 0x80 || lower(char(c)) != Prefix[i])
            return false;
    }
    return true;
}

// A symbolic link is listed as what it points to: a directory or nothing
// at all is left out.
bool linkTargetIsFile(const std::wstring &path)
{
    Win32Handle target(CreateFileW(path.c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    return target.valid() && GetFileInformationByHandle(target.get(), &info)
           && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isListed(const std::wstring &directory, const WIN32_FIND_DATAW &entry)
{
    constexpr DWORD excluded = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN
                               | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
    if (!hasSpoolPrefix(entry.cFileName) || (entry.dwFileAttributes & excluded))
        return false;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return linkTargetIsFile(directory + L"\\" + entry.cFileName);
    return true;
}

struct FindCloser
{
    void operator()(HANDLE find) const { FindClose(find); }
};

} // namespace

std::vector<std::string> listSpoolFiles(const std::string &directory)
{
    const std::wstring wideDirectory = wideFileName(directory);
    WIN32_FIND_DATAW entry{};
    const HANDLE first = FindFirstFileW((wideDirectory + L"\\whod.*").c_str(), &entry);
    std::vector<std::string> names;
    if (first == INVALID_HANDLE_VALUE) {
        // A directory without a single match is simply empty.
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES)
            return names;
        throw win32IoError(directory, code);
    }
    const std::unique_ptr<void, FindCloser> find(first);
    // Listed as UTF-8, which the file name rule reads back as the same
    // UTF-16 name. A name with an unpaired surrogate was never written from a
    // record and could not be opened by any listed name, so it is left out.
    do {
        if (!isListed(wideDirectory, entry))
            continue;
        if (auto name = utf8FileName(entry.cFileName))
            names.push_back(std::move(*name));
    } while (FindNextFileW(first, &entry));
    if (const DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES)
        throw win32IoError(directory, code);
    std::sort(names.begin(), names.end(), spoolNameLess);
    return names;
}
