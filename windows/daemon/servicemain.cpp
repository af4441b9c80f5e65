#include "servicemain.h"

#include "consolesessionsource.h"
#include "errorreport.h"
#include "eventlog.h"
#include "recordedreach.h"
#include "servicereports.h"
#include "servicestatus.h"
#include "timebase.h"
#include "trwhoservice.h"
#include "windowssystemsource.h"
#include "winsockendpoints.h"
#include "winsockstartup.h"
#include "wtssessionquery.h"

#include "messageloop.h"

#include <windows.h>

#include <mutex>
#include <optional>
#include <string>

namespace {

wchar_t ServiceName[] = L"Tavrind";
// Longer than one announcement to a whole /24 takes, the longest wait of a
// start or a stop.
constexpr DWORD PendingWaitHint = 30000;

// The installer records the spool directory among the service's parameters,
// a key that only administrators may change; nothing a user controls (the
// environment, the command line) chooses where the service writes.
const wchar_t ParametersKey[] = L"SYSTEM\\CurrentControlSet\\Services\\Tavrind\\Parameters";
const wchar_t SpoolDirectoryValue[] = L"SpoolDirectory";

bool reachOnCommandLine = false;

// What the control handler, on the dispatcher's thread, reaches of the
// service running on its own thread.
struct Running
{
    std::mutex mutex;
    ServiceStatus *status = nullptr;
    TRwhoService *service = nullptr;
};

Running &running()
{
    static Running r;
    return r;
}

std::string ansi(const std::wstring &wide)
{
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(std::size_t(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), int(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

// The service control manager starts every service in the system folder;
// the spool directory must be the working directory before anything runs.
DWORD enterSpoolDirectory()
{
    wchar_t path[MAX_PATH + 1] = {};
    DWORD size = sizeof path;
    const LSTATUS read = RegGetValueW(HKEY_LOCAL_MACHINE, ParametersKey, SpoolDirectoryValue,
                                      RRF_RT_REG_SZ, nullptr, path, &size);
    if (read != ERROR_SUCCESS) {
        ShowErrorReport("No spool directory recorded in HKEY_LOCAL_MACHINE\\" + ansi(ParametersKey) + " ("
                            + ansi(SpoolDirectoryValue) + ")",
                        int(read));
        return DWORD(read);
    }
    if (!SetCurrentDirectoryW(path)) {
        const DWORD failure = GetLastError();
        ShowErrorReport("The spool directory " + ansi(path) + " cannot be entered", int(failure));
        return failure;
    }
    return NO_ERROR;
}

DWORD WINAPI control(DWORD code, DWORD, LPVOID, LPVOID)
{
    switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
        const std::lock_guard lock(running().mutex);
        if (running().service) {
            running().status->stopping(PendingWaitHint);
            running().service->requestStop();
        }
        return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// The reach recorded for the service; nothing, with the refusal reported,
// when it cannot be read.
std::optional<std::string> recordedReach()
{
    if (reachOnCommandLine) {
        ShowErrorReport("The service takes its reach from the value Reach in HKEY_LOCAL_MACHINE\\"
                        + ansi(ParametersKey) + ", not from its command line");
        return std::nullopt;
    }
    RecordedReach recorded =
        readRecordedReach(HKEY_LOCAL_MACHINE, ParametersKey, "HKEY_LOCAL_MACHINE\\" + ansi(ParametersKey));
    if (!recorded.refused.empty()) {
        ShowErrorReport(recorded.refused);
        return std::nullopt;
    }
    return recorded.reach.value_or(std::string());
}

// Runs the daemon until the control handler closes its window.
DWORD serve(ServiceStatus &status)
{
    TimeBaseStartup();
    if (const DWORD failure = enterSpoolDirectory())
        return failure;
    const std::optional<std::string> reach = recordedReach();
    if (!reach)
        return ERROR_BAD_ARGUMENTS;
    const WinsockStartup winsock;
    WindowsSystemSource machine;
    WtsSessionQuery sessions;
    ConsoleSessionSource system(machine, sessions);
    {
        TRwhoService service(GetModuleHandleW(nullptr), system, winsockEndpoints(winsock), *reach);
        // The refusal is in the event log already; the service fails.
        if (service.refused())
            return ERROR_BAD_ARGUMENTS;
        if (!service.handle())
            return ERROR_SERVICE_SPECIFIC_ERROR;
        {
            const std::lock_guard lock(running().mutex);
            running().service = &service;
        }
        status.running();
        runMessageLoop(nullptr);
        const std::lock_guard lock(running().mutex);
        running().service = nullptr;
    }
    if (!winsock.started())
        ShowInformation("Error", "Winsock cannot be started: error " + std::to_string(winsock.error()));
    return NO_ERROR;
}

void WINAPI serviceMain(DWORD, LPWSTR *)
{
    EventLog log(ServiceName);
    sendReportsTo(log);
    const SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(ServiceName, control, nullptr);
    if (!handle) {
        ShowErrorReport("The service control handler cannot be registered", int(GetLastError()));
        ErrorReport::flushRepeats();
        return;
    }
    ServiceStatus status(handle);
    {
        const std::lock_guard lock(running().mutex);
        running().status = &status;
    }
    status.starting(PendingWaitHint);
    const DWORD result = serve(status);
    ErrorReport::flushRepeats();
    // The lines' sink goes with the log.
    ErrorReport::setLineSink({});
    {
        const std::lock_guard lock(running().mutex);
        running().status = nullptr;
    }
    status.stopped(result);
}

} // namespace

int runService(bool reachGiven)
{
    reachOnCommandLine = reachGiven;
    SERVICE_TABLE_ENTRYW table[] = {{ServiceName, serviceMain}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherW(table))
        return 0;
    // Started by hand: whoever did it is told so the usual way.
    ShowErrorReport("Tavrind /service is started by the service control manager only (the service "
                    "\"Tavrind\")",
                    int(GetLastError()));
    return 1;
}
