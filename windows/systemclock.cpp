/*
 * Supplies the Windows clock behind the Clock interface and installs the user's locale formats.
 * LoadLocaleFormats reads each picture once and wraps it in a renderer that later calls use.
 */
#include "timebase.h"

#include "localepictures.h"

#include <windows.h>

namespace {

CivilTime civil(const SYSTEMTIME &st)
{
    // Filled by position, so the order must match CivilTime's fields; wDayOfWeek is dropped.
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

class SystemClock : public Clock
{
public:
    CivilTime utcNow() const override
    {
        SYSTEMTIME now{};
        GetSystemTime(&now);
        return civil(now);
    }
    CivilTime localNow() const override
    {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        return civil(now);
    }
};

} // namespace

const Clock &systemClock()
{
    // Built on first use and kept until the program ends, so callers may hold the reference.
    static const SystemClock clock;
    return clock;
}

void LoadLocaleFormats()
{
    // The strftime patterns stay behind the pictures for what Windows
    // refuses to render (dates before 1601).
    setLocaleFormats("%H:%M:%S", "%m/%d/%Y");
    const std::string time = userLocalePicture(LOCALE_STIMEFORMAT);
    const std::string date = userLocalePicture(LOCALE_SSHORTDATE);
    LocaleRenderer renderTime;
    LocaleRenderer renderDate;
    // An empty picture leaves its renderer empty. The lambdas copy the picture because they
    // outlive this function.
    if (!time.empty())
        renderTime = [time](const CivilTime &t) { return renderTimePicture(time, t); };
    if (!date.empty())
        renderDate = [date](const CivilTime &d) { return renderDatePicture(date, d); };
    setLocaleRenderers(std::move(renderTime), std::move(renderDate));
}
