#pragma once

#include <windows.h>

// Owns a kernel handle from CreateFile and closes it once.
class Win32Handle
{
public:
    explicit Win32Handle(HANDLE handle) : m_handle(handle) {}
    ~Win32Handle() { close(); }
    Win32Handle(const Win32Handle &) = delete;
    Win32Handle &operator=(const Win32Handle &) = delete;

    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }
    // Closes now and says whether CloseHandle succeeded; later calls do nothing.
    bool close()
    {
        if (!valid())
            return true;
        const BOOL closed = CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        return closed != 0;
    }

private:
    HANDLE m_handle;
};
