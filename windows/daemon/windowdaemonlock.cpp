#include "windowdaemonlock.h"

WindowDaemonLock::WindowDaemonLock(const wchar_t *name)
{
    SetLastError(ERROR_SUCCESS);
    m_handle = CreateMutexW(nullptr, FALSE, name);
    const DWORD error = GetLastError();
    // Another user's object is not this user's to open with every right, so
    // its refusal says that it is there too. Any other failure leaves this
    // daemon to run, as it would without the object.
    m_heldElsewhere = error == ERROR_ALREADY_EXISTS || (!m_handle && error == ERROR_ACCESS_DENIED);
}

WindowDaemonLock::~WindowDaemonLock()
{
    if (m_handle)
        CloseHandle(m_handle);
}
