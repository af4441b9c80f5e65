#pragma once

#include <windows.h>

#include <mutex>

// What the service tells the service control manager about its state. The
// control handler (on the dispatcher's thread) and the service's own thread
// both report, so each report is made whole under a lock.
class ServiceStatus
{
public:
    using Report = BOOL(WINAPI *)(SERVICE_STATUS_HANDLE, LPSERVICE_STATUS);
    // Each report goes to `report`: the service control manager, or a test.
    explicit ServiceStatus(SERVICE_STATUS_HANDLE handle, Report report = SetServiceStatus)
        : m_handle(handle), m_report(report)
    {
    }

    // Pending states promise the next report within `waitHint` ms; each
    // report of one counts a step on.
    void starting(DWORD waitHint);
    // Accepts Stop and Shutdown from now on.
    void running();
    void stopping(DWORD waitHint);
    // `exitCode`: NO_ERROR, or the Win32 error that ended the service. With
    // ERROR_SERVICE_SPECIFIC_ERROR the report carries the service's own code
    // as well, ServiceFailedToStart: without it the event log would say the
    // service ended with "The operation completed successfully".
    void stopped(DWORD exitCode);

    // The service's own code: it could not start; its reason is in the event
    // log, from the service itself.
    static constexpr DWORD ServiceFailedToStart = 1;

private:
    void set(DWORD state, DWORD accepted, DWORD waitHint, DWORD exitCode);

    std::mutex m_mutex;
    SERVICE_STATUS_HANDLE m_handle;
    Report m_report;
    DWORD m_checkPoint = 0;
};
