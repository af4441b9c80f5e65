/*
 * Picks both output handles once, in the constructor, and sends every text through one routine
 * that loops until all of it is taken. Both may share the one console handle opened here, which
 * the destructor closes; the standard handles stay open.
 */
#include "consoleoutput.h"

#include "widetext.h"

#include <algorithm>

namespace {

// A window program started without redirection holds no handle, or one left
// over from a console it never had.
bool usable(HANDLE handle)
{
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

} // namespace

ConsoleOutput::ConsoleOutput()
    : m_out(GetStdHandle(STD_OUTPUT_HANDLE)), m_err(GetStdHandle(STD_ERROR_HANDLE))
{
    if (usable(m_out) && usable(m_err))
        return;
    if (AttachConsole(ATTACH_PARENT_PROCESS))
        m_console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    // After a failed attach or open this is still INVALID_HANDLE_VALUE, which write() turns down.
    if (!usable(m_out))
        m_out = m_console;
    if (!usable(m_err))
        m_err = m_console;
}

ConsoleOutput::~ConsoleOutput()
{
    if (m_console != INVALID_HANDLE_VALUE)
        CloseHandle(m_console);
}

bool ConsoleOutput::write(HANDLE handle, const std::string &utf8)
{
    // With nowhere to write, only an empty text counts as written.
    if (!usable(handle))
        return utf8.empty();
    DWORD mode = 0;
    // This call succeeds only on a console, so files and pipes fall through to the byte loop.
    if (GetConsoleMode(handle, &mode)) {
        // A console shows characters in its own code page; UTF-16 shows them all.
        const std::wstring wide = widen(utf8);
        std::size_t done = 0;
        while (done < wide.size()) {
            DWORD written = 0;
            // Counted in UTF-16 units: 20000 go as 8192, 8192 and 3616 if each call takes its
            // whole chunk.
            const auto chunk = DWORD(std::min<std::size_t>(wide.size() - done, 8192));
            if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0)
                return false;
            done += written;
        }
        return true;
    }
    std::size_t done = 0;
    while (done < utf8.size()) {
        DWORD written = 0;
        const auto chunk = DWORD(std::min<std::size_t>(utf8.size() - done, 1 << 20));
        // Success with nothing written would otherwise repeat forever.
        if (!WriteFile(handle, utf8.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}
