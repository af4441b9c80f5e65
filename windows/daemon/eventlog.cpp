#include "eventlog.h"

EventLog::EventLog(const wchar_t *source) : m_log(RegisterEventSourceW(nullptr, source))
{
}

EventLog::~EventLog()
{
    if (m_log)
        DeregisterEventSource(m_log);
}

void EventLog::report(uint16_t type, uint32_t eventId, const std::string &text)
{
    // Nowhere else to say it when the log refuses: the event is lost.
    if (!m_log)
        return;
    const char *strings[] = {text.c_str()};
    ReportEventA(m_log, type, 0, eventId, nullptr, 1, 0, strings, nullptr);
}
