#pragma once

#include "systemsource.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
// - User: the person at the machine, not the account the daemon runs as
//   (as a service that would be its own system account, or root, on every
//   machine alike). It is the user of the earliest local login session in
//   the system's login records (utmp, where login, the display managers and
//   sshd record sessions); see localLoginUser(). With no local session the
//   name is empty, so the record carries no user entry.
// - Processor: from uname's machine; see processorInfo().
// - Registry: Linux has none, so every open fails.
// - Ticks: CLOCK_BOOTTIME, which goes on counting through a suspend.
class LinuxSystemSource : public SystemSource
{
public:
    // Outside every platform id Win32 ever reported (0 to 3).
    static constexpr uint32_t LinuxPlatformId = 100;

    // `loginRecords`: the utmp file the login user is read from.
    explicit LinuxSystemSource(std::string loginRecords = DefaultLoginRecords);
    static constexpr const char *DefaultLoginRecords = "/var/run/utmp";

    void globalMemoryStatus(MemoryStatus &status) override;
    int getVersionEx(OsVersionInfo &info) override;
    int getUserName(char *buffer, uint32_t *size) override;
    void getSystemInfo(SystemInfo &info) override;
    std::unique_ptr<RegistryKey> openLocalMachineKey(const std::string &path) override;
    uint64_t tickCount64() override;

private:
    std::string m_loginRecords;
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

// One record of the login records, reduced to what choosing the user needs.
struct LoginSession
{
    bool userProcess = false; // a session (USER_PROCESS), not a getty, boot or dead entry
    std::string user;
    std::string line;         // "tty1", "console", "pts/3", ":0"
    std::string host;         // empty for a local login; ":0" for an X display
    int64_t startMicros = 0;  // Unix time of the login, in microseconds
};

// The user of the earliest session at the machine itself: on a console
// ("tty*", "console") or a graphical seat (a display ":N" as its line or its
// host). A host that names a display (starts with ':') is still the machine
// itself; any other host is a remote login and never counts, nor does a
// terminal with no host that is neither (a pseudo-terminal). Empty when no
// session qualifies.
std::string localLoginUser(const std::vector<LoginSession> &sessions);

} // namespace LinuxFacts
