#pragma once

#include <windows.h>

// The machine's one daemon window. Without the service, every logon (fast
// user switching, Remote Desktop) starts the daemon's window from the
// Startup folder, and only one of them can hold port 513: the first holds a
// named object in the global namespace, which every session sees, and a
// later one, seeing it there, leaves the announcing to it.
class WindowDaemonLock
{
public:
    static constexpr const wchar_t *MachineName = L"Global\\Tavrind.WindowDaemon";

    explicit WindowDaemonLock(const wchar_t *name = MachineName);
    ~WindowDaemonLock();
    WindowDaemonLock(const WindowDaemonLock &) = delete;
    WindowDaemonLock &operator=(const WindowDaemonLock &) = delete;

    // Another daemon window of this machine, of any user, holds the object.
    bool heldElsewhere() const { return m_heldElsewhere; }

private:
    HANDLE m_handle = nullptr;
    bool m_heldElsewhere = false;
};
