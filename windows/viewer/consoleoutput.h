#pragma once

// Where the viewer writes when asked for text on its command line. It is a
// window program: Windows gives it no console of its own. What it writes goes
// to the standard handle it was given when that is a file or a pipe
// (`Tavrin.exe /json > hosts.json`), else to the console of the process that
// started it (a command prompt), which it attaches to. Files and pipes get
// the UTF-8 bytes as they are, a console gets the same characters.

#include <windows.h>

#include <string>

class ConsoleOutput
{
public:
    ConsoleOutput();
    ~ConsoleOutput();
    ConsoleOutput(const ConsoleOutput &) = delete;
    ConsoleOutput &operator=(const ConsoleOutput &) = delete;

    // False when there is nowhere to write or the write failed.
    bool out(const std::string &utf8) { return write(m_out, utf8); }
    bool err(const std::string &utf8) { return write(m_err, utf8); }

private:
    static bool write(HANDLE handle, const std::string &utf8);
    HANDLE m_out;
    HANDLE m_err;
    HANDLE m_console = INVALID_HANDLE_VALUE;
};
