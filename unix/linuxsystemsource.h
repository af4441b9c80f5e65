#pragma once

#include "systemsource.h"

#include <cstdint>
#include <optional>
#include <string>

// The system source of a Linux machine.
//
// - Memory: physical from /proc/meminfo (MemTotal, MemAvailable), the page
//   file from its swap figures (SwapTotal, SwapFree). The address space is the
//   soft RLIMIT_AS when one is set, else the architecture's user space (47
//   bits on a 64-bit machine, 3 GiB on a 32-bit one); its free part is that
//   minus VmSize of /proc/self/status. The memory load is the percentage of
//   physical memory in use, 100*(total-available)/total, truncated, so it
//   reaches 100 only when nothing is available. Every figure above 4 GiB
//   saturates at 0xFFFFFFFF.
// - Version: uname's release "6.1.0-18-amd64" gives 6, 1 and build 0 (the
//   patch level). Linux is none of the Win32 platforms, so the platform id is
//   LinuxPlatformId.
// - User: the account of the effective user id.
// - Processor: from uname's machine; see processorInfo().
// - Registry: Linux has none, so every open fails.
// - Ticks: CLOCK_BOOTTIME, which goes on counting through a suspend.
class LinuxSystemSource : public SystemSource
{
public:
    // Outside every platform id Win32 ever reported (0 to 3).
    static constexpr uint32_t LinuxPlatformId = 100;

    void globalMemoryStatus(MemoryStatus &status) override;
    int getVersionEx(OsVersionInfo &info) override;
    int getUserName(char *buffer, uint32_t *size) override;
    void getSystemInfo(SystemInfo &info) override;
    std::unique_ptr<RegistryKey> openLocalMachineKey(const std::string &path) override;
    uint64_t tickCount64() override;
};

// The pure parts of LinuxSystemSource, apart so that tests can feed them.
namespace LinuxFacts {

// What the memory figures are made of, in bytes.
struct MemoryFacts
{
    uint64_t totalPhys = 0;
    uint64_t availPhys = 0;
    uint64_t totalSwap = 0;
    uint64_t availSwap = 0;
    uint64_t addressSpace = 0;
    uint64_t usedAddressSpace = 0;
};

uint32_t saturate32(uint64_t value);
MemoryStatus memoryStatus(const MemoryFacts &facts);

// A "Key:   <n> kB" line of /proc/meminfo or /proc/self/status, in bytes;
// nullopt when the key is not there.
std::optional<uint64_t> kilobyteField(const std::string &text, const std::string &key);

// Leading decimal parts of a kernel release; a missing part is 0.
struct KernelRelease
{
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
};
KernelRelease parseKernelRelease(const std::string &release);

// x86_64 is AMD64 (type 8664), which the daemon's table does not list; an
// i386-class machine is Intel with type 386, 486 or 586 by CPU family
// (0 when the family is unknown); ARM machines are ARM or ARM64 with type 0;
// anything else is unknown. cpuFamily is /proc/cpuinfo's "cpu family", 0 when
// not known, and also goes into the processor level.
SystemInfo processorInfo(const std::string &machine, uint32_t cpuFamily);

} // namespace LinuxFacts
