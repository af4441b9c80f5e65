#pragma once

#include "platformerror.h"

#include <cstdint>
#include <memory>
#include <string>

// What the daemon asks of the operating system, shaped like the calls it was
// designed around. LinuxSystemSource answers from Linux; tests supply fixed
// values.

// The Win32 values the daemon's probe tells apart.
inline constexpr uint32_t VER_PLATFORM_WIN32s = 0;
inline constexpr uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;

inline constexpr uint16_t PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_MIPS = 1;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_ALPHA = 2;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_PPC = 3;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_ARM = 5;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_ARM64 = 12;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

inline constexpr uint32_t PROCESSOR_INTEL_386 = 386;
inline constexpr uint32_t PROCESSOR_INTEL_486 = 486;
inline constexpr uint32_t PROCESSOR_INTEL_PENTIUM = 586;
inline constexpr uint32_t PROCESSOR_AMD_X8664 = 8664;

struct MemoryStatus
{
    uint32_t dwLength = 0;
    uint32_t dwMemoryLoad = 0;       // percent of physical memory in use, 0..100
    uint32_t dwTotalPhys = 0;        // bytes; figures above 4 GiB saturate
    uint32_t dwAvailPhys = 0;
    uint32_t dwTotalPageFile = 0;
    uint32_t dwAvailPageFile = 0;
    uint32_t dwTotalVirtual = 0;
    uint32_t dwAvailVirtual = 0;
};

struct OsVersionInfo
{
    uint32_t dwOSVersionInfoSize = 0;
    uint32_t dwMajorVersion = 0;
    uint32_t dwMinorVersion = 0;
    uint32_t dwBuildNumber = 0;
    uint32_t dwPlatformId = 0;
};

struct SystemInfo
{
    uint16_t wProcessorArchitecture = 0;
    uint32_t dwProcessorType = 0;
    uint16_t wProcessorLevel = 0;
};

// A registry value that could not be read as text.
class RegistryError : public PlatformError
{
public:
    using PlatformError::PlatformError;
};

// An open registry key. Reading a value that is missing or holds no data
// gives an empty text; a value of another type than a string throws
// RegistryError.
class RegistryKey
{
public:
    virtual ~RegistryKey() = default;
    virtual std::string readString(const std::string &valueName) = 0;
};

class SystemSource
{
public:
    virtual ~SystemSource() = default;

    virtual void globalMemoryStatus(MemoryStatus &status) = 0;
    // Non-zero on success.
    virtual int getVersionEx(OsVersionInfo &info) = 0;
    // Non-zero on success; zero when the name and its NUL need more than *size
    // characters. On success *size is the count written, NUL included.
    virtual int getUserName(char *buffer, uint32_t *size) = 0;
    virtual void getSystemInfo(SystemInfo &info) = 0;
    // Opens a key under HKEY_LOCAL_MACHINE (path without the leading
    // backslash) with full access; nullptr when missing or refused.
    virtual std::unique_ptr<RegistryKey> openLocalMachineKey(const std::string &path) = 0;
    // Milliseconds since the system started, never wrapping.
    virtual uint64_t tickCount64() = 0;
};
