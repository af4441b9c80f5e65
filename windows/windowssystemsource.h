#pragma once

#include "systemsource.h"

// The system source of a Windows machine: each call is the Win32 call of
// the same name. A 32-bit process on a machine with more than 4 GiB gets
// GlobalMemoryStatus's capped figures, which is what the probe expects.
class WindowsSystemSource : public SystemSource
{
public:
    void globalMemoryStatus(MemoryStatus &status) override;
    int getVersionEx(OsVersionInfo &info) override;
    int getUserName(char *buffer, uint32_t *size) override;
    void getSystemInfo(SystemInfo &info) override;
    std::unique_ptr<RegistryKey> openLocalMachineKey(const std::string &path) override;
    uint64_t tickCount64() override;
};
