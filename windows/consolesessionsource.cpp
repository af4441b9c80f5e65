#include "consolesessionsource.h"

#include <cstring>

ConsoleSessionSource::ConsoleSessionSource(SystemSource &machine, SessionQuery &sessions)
    : m_machine(machine), m_sessions(sessions)
{
}

int ConsoleSessionSource::getUserName(char *buffer, uint32_t *size)
{
    const std::string name = consoleUser();
    if (name.empty() || name.size() + 1 > *size)
        return 0;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = uint32_t(name.size() + 1);
    return 1;
}

std::string ConsoleSessionSource::consoleUser()
{
    const uint32_t session = m_sessions.activeConsoleSessionId();
    if (session == SessionQuery::NoConsoleSession)
        return {};
    // A session that says it is not active (connected to the log-on
    // screen, disconnected, on its way down) has nobody at the screen. One
    // whose state cannot be had is judged by its user name alone.
    const std::optional<int> state = m_sessions.connectState(session);
    if (state && *state != SessionQuery::Active)
        return {};
    return m_sessions.userName(session).value_or(std::string());
}

void ConsoleSessionSource::globalMemoryStatus(MemoryStatus &status)
{
    m_machine.globalMemoryStatus(status);
}

int ConsoleSessionSource::getVersionEx(OsVersionInfo &info)
{
    return m_machine.getVersionEx(info);
}

void ConsoleSessionSource::getSystemInfo(SystemInfo &info)
{
    m_machine.getSystemInfo(info);
}

std::unique_ptr<RegistryKey> ConsoleSessionSource::openLocalMachineKey(const std::string &path)
{
    return m_machine.openLocalMachineKey(path);
}

uint64_t ConsoleSessionSource::tickCount64()
{
    return m_machine.tickCount64();
}
