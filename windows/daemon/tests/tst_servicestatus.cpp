// What the service tells the service control manager when it stops: the
// exit code the event log shows, and with ERROR_SERVICE_SPECIFIC_ERROR the
// service's own code beside it, never a bare "completed successfully".
#include "servicestatus.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<SERVICE_STATUS> reports;

BOOL WINAPI record(SERVICE_STATUS_HANDLE, LPSERVICE_STATUS status)
{
    reports.push_back(*status);
    return TRUE;
}

TEST(ServiceStatus, StoppedCarriesTheCodeThatEndedTheService)
{
    const struct
    {
        DWORD exitCode;
        DWORD win32ExitCode;
        DWORD serviceSpecificExitCode;
    } cases[] = {
        {NO_ERROR, 0, 0},
        {ERROR_BAD_ARGUMENTS, 160, 0},
        {ERROR_SERVICE_SPECIFIC_ERROR, 1066, 1},
    };
    for (const auto &c : cases) {
        reports.clear();
        ServiceStatus status(nullptr, record);
        status.starting(5000);
        status.stopped(c.exitCode);
        ASSERT_EQ(reports.size(), 2u);
        const SERVICE_STATUS &stopped = reports.back();
        EXPECT_EQ(stopped.dwCurrentState, DWORD(SERVICE_STOPPED)) << c.exitCode;
        EXPECT_EQ(stopped.dwWin32ExitCode, c.win32ExitCode) << c.exitCode;
        EXPECT_EQ(stopped.dwServiceSpecificExitCode, c.serviceSpecificExitCode) << c.exitCode;
        EXPECT_EQ(stopped.dwCheckPoint, 0u) << c.exitCode;
        EXPECT_EQ(reports.front().dwServiceSpecificExitCode, 0u) << c.exitCode;
    }
}

} // namespace
