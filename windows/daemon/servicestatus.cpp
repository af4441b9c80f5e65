/*
 * Each state change fills a fresh SERVICE_STATUS in set() and passes it to m_report; only the
 * checkpoint carries over between calls.
 */
#include "servicestatus.h"

void ServiceStatus::starting(DWORD waitHint)
{
    set(SERVICE_START_PENDING, 0, waitHint, NO_ERROR);
}

void ServiceStatus::running()
{
    set(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0, NO_ERROR);
}

void ServiceStatus::stopping(DWORD waitHint)
{
    set(SERVICE_STOP_PENDING, 0, waitHint, NO_ERROR);
}

void ServiceStatus::stopped(DWORD exitCode)
{
    set(SERVICE_STOPPED, 0, 0, exitCode);
}

void ServiceStatus::set(DWORD state, DWORD accepted, DWORD waitHint, DWORD exitCode)
{
    // Held until m_report returns, so reports from two threads go out in the order of their
    // checkpoints.
    const std::lock_guard lock(m_mutex);
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    // Start pending, running, then stop pending twice reports 1, 0, 1, 2: a settled state starts
    // the count afresh.
    m_checkPoint = pending ? m_checkPoint + 1 : 0;
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = accepted;
    status.dwWin32ExitCode = exitCode;
    if (exitCode == ERROR_SERVICE_SPECIFIC_ERROR)
        status.dwServiceSpecificExitCode = ServiceFailedToStart;
    status.dwCheckPoint = m_checkPoint;
    status.dwWaitHint = waitHint;
    m_report(m_handle, &status);
}
