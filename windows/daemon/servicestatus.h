#pragma once

#include <windows.h>

#include <mutex>

// What the service tells the service control manager about its state. The
// control handler (on the dispatcher's thread) and the service's own thread
// both report, so each report is made whole under a lock.
class ServiceStatus
{
public:
    explicit ServiceStatus(SERVICE_STATUS_HANDLE handle) : m_handle(handle) {}

    // Pending states promise the next report within `waitHint` ms; each
    // report of one counts a step on.
    void starting(DWORD waitHint);
    // Accepts Stop and Shutdown from now on.
    void running();
    void stopping(DWORD waitHint);
    // `exitCode`: NO_ERROR, or the Win32 error that ended the service.
    void stopped(DWORD exitCode);

private:
    void set(DWORD state, DWORD accepted, DWORD waitHint, DWORD exitCode);

    std::mutex m_mutex;
    SERVICE_STATUS_HANDLE m_handle;
    DWORD m_checkPoint = 0;
};
