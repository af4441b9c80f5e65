/*
 * Asks Windows for the console session and for a session's user name and connection state. Each
 * session query holds its answer in a local SessionInformation, which frees the system's buffer
 * once the value has been copied out. A failed query becomes nullopt.
 */
#include "wtssessionquery.h"

#include <windows.h>
#include <wtsapi32.h>

#include <cstring>

namespace {

// One WTSQuerySessionInformationA answer, freed with the object.
class SessionInformation
{
public:
    SessionInformation(uint32_t session, WTS_INFO_CLASS what)
    {
        // On failure the pointer is reset, so the destructor frees nothing and size() answers 0.
        if (!WTSQuerySessionInformationA(WTS_CURRENT_SERVER_HANDLE, DWORD(session), what, &m_data, &m_size))
            m_data = nullptr;
    }
    ~SessionInformation()
    {
        if (m_data)
            WTSFreeMemory(m_data);
    }
    SessionInformation(const SessionInformation &) = delete;
    SessionInformation &operator=(const SessionInformation &) = delete;

    const char *data() const { return m_data; }
    DWORD size() const { return m_data ? m_size : 0; }

private:
    LPSTR m_data = nullptr;
    DWORD m_size = 0;
};

} // namespace

uint32_t WtsSessionQuery::activeConsoleSessionId()
{
    return WTSGetActiveConsoleSessionId();
}

std::optional<std::string> WtsSessionQuery::userName(uint32_t session)
{
    const SessionInformation name(session, WTSUserName);
    // Only a failed query gives nullopt; an empty name is returned as an empty string.
    if (!name.data())
        return std::nullopt;
    // The size counts the NUL; the text ends at the first one in any case.
    return std::string(name.data(), strnlen(name.data(), name.size()));
}

std::optional<int> WtsSessionQuery::connectState(uint32_t session)
{
    const SessionInformation state(session, WTSConnectState);
    // The size is checked first, so the cast below never reads past the buffer.
    if (!state.data() || state.size() < sizeof(WTS_CONNECTSTATE_CLASS))
        return std::nullopt;
    return int(*reinterpret_cast<const WTS_CONNECTSTATE_CLASS *>(state.data()));
}
