#include "windowssystemsource.h"

#include "registrykeyhandle.h"

#include <windows.h>

void WindowsSystemSource::globalMemoryStatus(MemoryStatus &status)
{
    MEMORYSTATUS native{};
    native.dwLength = sizeof native;
    GlobalMemoryStatus(&native);
    const uint32_t length = status.dwLength;
    status.dwMemoryLoad = native.dwMemoryLoad;
    // SIZE_T is 64 bits wide in the x64 build; the probe's fields are 32.
    const auto capped = [](SIZE_T value) {
        return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(value);
    };
    status.dwTotalPhys = capped(native.dwTotalPhys);
    status.dwAvailPhys = capped(native.dwAvailPhys);
    status.dwTotalPageFile = capped(native.dwTotalPageFile);
    status.dwAvailPageFile = capped(native.dwAvailPageFile);
    status.dwTotalVirtual = capped(native.dwTotalVirtual);
    status.dwAvailVirtual = capped(native.dwAvailVirtual);
    status.dwLength = length;
}

int WindowsSystemSource::getVersionEx(OsVersionInfo &info)
{
    OSVERSIONINFOA native{};
    native.dwOSVersionInfoSize = sizeof native;
    // The probe asks exactly this call; its deprecation (the answer is capped
    // at what the manifest declares) is accepted.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const BOOL ok = GetVersionExA(&native);
#pragma GCC diagnostic pop
    if (!ok)
        return 0;
    info.dwMajorVersion = native.dwMajorVersion;
    info.dwMinorVersion = native.dwMinorVersion;
    info.dwBuildNumber = native.dwBuildNumber;
    info.dwPlatformId = native.dwPlatformId;
    return 1;
}

int WindowsSystemSource::getUserName(char *buffer, uint32_t *size)
{
    DWORD length = *size;
    const BOOL ok = GetUserNameA(buffer, &length);
    if (ok)
        *size = length;
    return ok ? 1 : 0;
}

void WindowsSystemSource::getSystemInfo(SystemInfo &info)
{
    SYSTEM_INFO native{};
    GetSystemInfo(&native);
    info.wProcessorArchitecture = native.wProcessorArchitecture;
    info.dwProcessorType = native.dwProcessorType;
    info.wProcessorLevel = native.wProcessorLevel;
}

std::unique_ptr<RegistryKey> WindowsSystemSource::openLocalMachineKey(const std::string &path)
{
    HKEY key = nullptr;
    // Full access, as the probe's registry class always asks; without
    // administrator rights that is refused, which counts as a failed open.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return nullptr;
    return std::make_unique<RegistryKeyHandle>(key);
}

uint64_t WindowsSystemSource::tickCount64()
{
    return GetTickCount64();
}
