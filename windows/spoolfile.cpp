#include "spoolfile.h"

#include "spoolfilename.h"
#include "win32error.h"
#include "win32handle.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

namespace {

// 100 ns ticks from 1601-01-01 to 1970-01-01.
constexpr int64_t UnixEpochInFileTime = 116444736000000000LL;
constexpr int64_t FileTimeTicksPerSecond = 10000000;

[[noreturn]] void fail(const std::string &name, DWORD code = GetLastError())
{
    throw win32IoError(name, code);
}

std::wstring directoryOf(const std::wstring &name)
{
    const auto slash = name.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : name.substr(0, slash + 1);
}

// Beside the spool file, so the final move stays within one volume, and
// beginning with a dot, so no listing for "whod.*" can ever pick it up.
std::wstring temporaryNameFor(const std::wstring &name)
{
    static std::atomic<unsigned> counter{0};
    return directoryOf(name) + L".tavrin-" + std::to_wstring(GetCurrentProcessId()) + L"-"
           + std::to_wstring(counter++) + L".tmp";
}

void writeAll(const Win32Handle &file, std::span<const uint8_t> bytes, const std::string &name)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        DWORD n = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(bytes.size() - written, 1 << 20));
        if (!WriteFile(file.get(), bytes.data() + written, chunk, &n, nullptr))
            fail(name);
        written += n;
    }
}

void writeTemporary(const std::wstring &temporary, std::span<const uint8_t> bytes,
                    const std::string &name)
{
    Win32Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        fail(name);
    writeAll(file, bytes, name);
    if (!file.close())
        fail(name);
}

int64_t unixSeconds(const FILETIME &time)
{
    const int64_t ticks = int64_t((uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    const int64_t sinceEpoch = ticks - UnixEpochInFileTime;
    // Floor, so a time before 1970 still falls in the second it belongs to.
    return sinceEpoch >= 0 ? sinceEpoch / FileTimeTicksPerSecond
                           : -((-sinceEpoch + FileTimeTicksPerSecond - 1) / FileTimeTicksPerSecond);
}

std::size_t readAll(const Win32Handle &file, std::span<uint8_t> out, const std::string &path)
{
    std::size_t total = 0;
    while (total < out.size()) {
        DWORD n = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(out.size() - total, 1 << 20));
        if (!ReadFile(file.get(), out.data() + total, chunk, &n, nullptr))
            fail(path);
        total += n;
        if (n < chunk)
            break;
    }
    return total;
}

} // namespace

void writeSpoolFile(const std::string &name, std::span<const uint8_t> bytes)
{
    // Windows refuses to move over a directory or a read-only file, as it
    // refuses to truncate one; wine would replace the read-only file. Refuse
    // both before anything is written.
    const std::wstring wideName = wideFileName(name);
    const DWORD existing = GetFileAttributesW(wideName.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES
        && (existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
        fail(name, ERROR_ACCESS_DENIED);
    // Written aside and moved over the name in one step: a reader opening the
    // spool file at any moment sees the old record or the new one, never a
    // truncated file, and a failed write leaves the old record in place.
    const std::wstring temporary = temporaryNameFor(wideName);
    try {
        writeTemporary(temporary, bytes, name);
        if (!MoveFileExW(temporary.c_str(), wideName.c_str(), MOVEFILE_REPLACE_EXISTING))
            fail(name);
    } catch (...) {
        DeleteFileW(temporary.c_str());
        throw;
    }
}

std::size_t readSpoolFile(const std::string &path, std::span<uint8_t> out, int64_t *modified)
{
    // Read access only, so a read-only file reads fine; sharing everything,
    // so the daemon can replace the file while the viewer has it open.
    Win32Handle file(CreateFileW(wideFileName(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        fail(path);
    // A device or a pipe opened by a name like "whod.x" must not stall a read.
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        fail(path, ERROR_INVALID_FUNCTION);
    if (modified) {
        FILETIME written{};
        if (!GetFileTime(file.get(), nullptr, nullptr, &written))
            fail(path);
        *modified = unixSeconds(written);
    }
    const std::size_t total = readAll(file, out, path);
    if (!file.close())
        fail(path);
    return total;
}
