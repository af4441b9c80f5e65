#pragma once

#include "sessionquery.h"
#include "systemsource.h"

// The system source of the service: the machine's facts from `machine`, but
// as its user the person at the console, not the account the service runs
// as. The console's user is the user of the session attached to the
// machine's own screen, while that session is active; nobody while the
// log-on screen is shown there (no session, or one without a user) and
// nobody for sessions of Remote Desktop, which are never the console's.
class ConsoleSessionSource : public SystemSource
{
public:
    // Both must outlive the source.
    ConsoleSessionSource(SystemSource &machine, SessionQuery &sessions);

    // The console's user, as GetUserNameA answers: non-zero with the name
    // and its NUL in `buffer` when they fit in *size characters; zero when
    // nobody is at the console or the name does not fit.
    int getUserName(char *buffer, uint32_t *size) override;

    void globalMemoryStatus(MemoryStatus &status) override;
    int getVersionEx(OsVersionInfo &info) override;
    void getSystemInfo(SystemInfo &info) override;
    std::unique_ptr<RegistryKey> openLocalMachineKey(const std::string &path) override;
    uint64_t tickCount64() override;

private:
    // Empty when nobody is at the console.
    std::string consoleUser();

    SystemSource &m_machine;
    SessionQuery &m_sessions;
};
