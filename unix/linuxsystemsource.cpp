/*
 * Answers Win32-style questions about memory, version, user, processor and uptime from what a
 * Linux machine offers: /proc files, uname, the utmp records and the kernel clocks. The
 * LinuxSystemSource methods at the end gather raw text and numbers and hand them to the LinuxFacts
 * functions, which do the arithmetic and the choosing without touching the system. Missing or
 * unreadable input mostly turns into zeros, while a failed uname or an absent user makes the
 * version or user call return 0. Nothing is cached, so a later call sees the current values.
 */
#include "linuxsystemsource.h"

#include <sys/resource.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>
#include <utmpx.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

namespace {

// A file that cannot be opened gives an empty string, in which the field parsers then find no key.
std::string readWholeFile(const char *path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value of a "key<tab>: value" line of /proc/cpuinfo; empty when absent.
std::string cpuInfoField(const std::string &text, const std::string &key)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        // Cuts the padding before the colon, so that "cpu family" and a tab still equals the key.
        // For a name of blanks only, npos + 1 wraps to 0 and the whole name goes.
        name.erase(name.find_last_not_of(" \t") + 1);
        // The first match wins, so with several processors listed the value is that of the first
        // one.
        if (name == key)
            return line.substr(colon + 1);
    }
    return {};
}

uint32_t cpuFamily()
{
    const std::string family = cpuInfoField(readWholeFile("/proc/cpuinfo"), "cpu family");
    try {
        // stoul skips the blank after the colon, so " 6" gives 6; text without a number throws and
        // ends up as 0, the value for an unknown family.
        return family.empty() ? 0 : uint32_t(std::stoul(family));
    } catch (const std::exception &) {
        return 0;
    }
}

uint64_t addressSpaceSize()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return limit.rlim_cur;
    // The casts come before the shifts because neither result fits in a 32-bit int.
    return sizeof(void *) == 8 ? uint64_t(1) << 47 : uint64_t(3) << 30;
}

bool isX86_64(const std::string &machine)
{
    return machine == "x86_64" || machine == "amd64";
}

// i386, i486, i586, i686
bool isI386Class(const std::string &machine)
{
    return machine.size() == 4 && machine[0] == 'i' && machine[1] >= '3' && machine[1] <= '6'
           && machine.compare(2, 2, "86") == 0;
}

bool startsWith(const std::string &text, const char *prefix)
{
    // Searching backwards from position 0 can only match at the start, so the rest of the text is
    // not scanned.
    return text.rfind(prefix, 0) == 0;
}

// A session on "tty2" without a host counts, and so does "pts/3" with host ":0", a terminal window
// on the local display. "pts/3" without a host does not, nor does "tty2" with a remote host's
// name.
bool atTheMachine(const LinuxFacts::LoginSession &session)
{
    if (!session.userProcess || session.user.empty())
        return false;
    const bool displayHost = startsWith(session.host, ":");
    if (!session.host.empty() && !displayHost)
        return false;
    const bool console = startsWith(session.line, "tty") || session.line == "console";
    return console || startsWith(session.line, ":") || displayHost;
}

template<std::size_t N>
std::string utmpText(const char (&field)[N])
{
    // A utmp field that is completely filled has no terminating zero, so the length is bounded by
    // the array.
    return std::string(field, strnlen(field, N));
}

// Every record of a utmp file; none when it cannot be read.
std::vector<LinuxFacts::LoginSession> readLoginRecords(const std::string &path)
{
    std::vector<LinuxFacts::LoginSession> sessions;
    // The C library reads one utmp file at a time, named process-wide; the
    // default name is put back so nothing else is left reading ours.
    if (utmpxname(path.c_str()) != 0)
        return sessions;
    setutxent();
    while (const utmpx *record = getutxent()) {
        // getutxent may reuse its record on the next call, so the texts are copied out here. The
        // seconds are widened to 64 bits before the multiplication.
        sessions.push_back({record->ut_type == USER_PROCESS, utmpText(record->ut_user),
                            utmpText(record->ut_line), utmpText(record->ut_host),
                            int64_t(record->ut_tv.tv_sec) * 1000000 + record->ut_tv.tv_usec});
    }
    endutxent();
    utmpxname(_PATH_UTMPX);
    return sessions;
}

// Families 1 to 3 count as a 386, and everything from 5 upwards as a Pentium, so family 6 gives
// the Pentium type too.
uint32_t intelTypeForFamily(uint32_t family)
{
    if (family == 0)
        return 0;
    if (family <= 3)
        return PROCESSOR_INTEL_386;
    if (family == 4)
        return PROCESSOR_INTEL_486;
    return PROCESSOR_INTEL_PENTIUM;
}

} // namespace

namespace LinuxFacts {

uint32_t saturate32(uint64_t value)
{
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(value);
}

MemoryStatus memoryStatus(const MemoryFacts &facts)
{
    MemoryStatus status;
    // Capped at the total so that the subtraction below cannot wrap. With 1000 bytes in total and
    // 250 available the load is 750 * 100 / 1000 = 75; with a total of 0 the division is skipped.
    const uint64_t availPhys = std::min(facts.availPhys, facts.totalPhys);
    if (facts.totalPhys > 0)
        status.dwMemoryLoad = uint32_t((facts.totalPhys - availPhys) * 100 / facts.totalPhys);
    status.dwTotalPhys = saturate32(facts.totalPhys);
    status.dwAvailPhys = saturate32(availPhys);
    status.dwTotalPageFile = saturate32(facts.totalSwap);
    status.dwAvailPageFile = saturate32(std::min(facts.availSwap, facts.totalSwap));
    status.dwTotalVirtual = saturate32(facts.addressSpace);
    // More in use than the limit allows counts as nothing left, instead of wrapping to a huge
    // unsigned number.
    status.dwAvailVirtual = saturate32(
        facts.usedAddressSpace < facts.addressSpace ? facts.addressSpace - facts.usedAddressSpace : 0);
    return status;
}

std::optional<uint64_t> kilobyteField(const std::string &text, const std::string &key)
{
    const std::string prefix = key + ":";
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The key must start the line and be followed by the colon, so a longer key with the same
        // beginning does not match. "MemTotal:  2048 kB" gives 2048 * 1024 = 2097152.
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::istringstream value(line.substr(prefix.size()));
        uint64_t kilobytes = 0;
        if (!(value >> kilobytes))
            return std::nullopt;
        return kilobytes * 1024;
    }
    return std::nullopt;
}

KernelRelease parseKernelRelease(const std::string &release)
{
    uint32_t parts[3] = {0, 0, 0};
    std::size_t at = 0;
    // Each round reads one run of digits and goes on only past a dot. "5.10-rc2" gives 5 and 10,
    // stops at the dash and leaves the patch at 0.
    for (uint32_t &part : parts) {
        if (at >= release.size() || release[at] < '0' || release[at] > '9')
            break;
        while (at < release.size() && release[at] >= '0' && release[at] <= '9')
            part = part * 10 + uint32_t(release[at++] - '0');
        if (at >= release.size() || release[at] != '.')
            break;
        ++at;
    }
    return {parts[0], parts[1], parts[2]};
}

SystemInfo processorInfo(const std::string &machine, uint32_t family)
{
    SystemInfo info;
    // The level is the family as passed in, even when the type below is derived from the machine
    // name: "i586" with family 0 gives the Pentium type but level 0.
    info.wProcessorLevel = uint16_t(family);
    if (isX86_64(machine)) {
        info.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
        info.dwProcessorType = PROCESSOR_AMD_X8664;
    } else if (isI386Class(machine)) {
        // Without the CPU's own family, the kernel's build target is the best
        // cheap guess (i686 is a Pentium Pro or later).
        const uint32_t guessed = family != 0 ? family : uint32_t(machine[1] - '0');
        info.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
        info.dwProcessorType = intelTypeForFamily(guessed);
    } else if (machine == "aarch64" || machine == "arm64") {
        info.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
    } else if (machine.compare(0, 3, "arm") == 0) {
        info.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM;
    } else {
        info.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
    }
    return info;
}

std::string localLoginUser(const std::vector<LoginSession> &sessions)
{
    const LoginSession *earliest = nullptr;
    for (const LoginSession &session : sessions) {
        // The strict comparison keeps the first of two sessions that began at the same
        // microsecond. The pointer refers into the caller's vector, and only the name is copied
        // out.
        if (atTheMachine(session) && (!earliest || session.startMicros < earliest->startMicros))
            earliest = &session;
    }
    return earliest ? earliest->user : std::string();
}

} // namespace LinuxFacts

LinuxSystemSource::LinuxSystemSource(std::string loginRecords) : m_loginRecords(std::move(loginRecords))
{
}

void LinuxSystemSource::globalMemoryStatus(MemoryStatus &status)
{
    const std::string meminfo = readWholeFile("/proc/meminfo");
    const std::string self = readWholeFile("/proc/self/status");
    LinuxFacts::MemoryFacts facts;
    facts.totalPhys = LinuxFacts::kilobyteField(meminfo, "MemTotal").value_or(0);
    // Kernels before 3.14 have no MemAvailable; free memory is the nearest.
    facts.availPhys = LinuxFacts::kilobyteField(meminfo, "MemAvailable")
                          .value_or(LinuxFacts::kilobyteField(meminfo, "MemFree").value_or(0));
    facts.totalSwap = LinuxFacts::kilobyteField(meminfo, "SwapTotal").value_or(0);
    facts.availSwap = LinuxFacts::kilobyteField(meminfo, "SwapFree").value_or(0);
    facts.addressSpace = addressSpaceSize();
    facts.usedAddressSpace = LinuxFacts::kilobyteField(self, "VmSize").value_or(0);

    // The length is the caller's own field; the assignment below replaces the whole structure, so
    // it is saved and put back.
    const uint32_t length = status.dwLength;
    status = LinuxFacts::memoryStatus(facts);
    status.dwLength = length;
}

int LinuxSystemSource::getVersionEx(OsVersionInfo &info)
{
    utsname names{};
    // On failure the caller's structure is left untouched.
    if (uname(&names) != 0)
        return 0;
    const LinuxFacts::KernelRelease release = LinuxFacts::parseKernelRelease(names.release);
    info.dwMajorVersion = release.major;
    info.dwMinorVersion = release.minor;
    info.dwBuildNumber = release.patch;
    info.dwPlatformId = LinuxPlatformId;
    return 1;
}

int LinuxSystemSource::getUserName(char *buffer, uint32_t *size)
{
    const std::string user = LinuxFacts::localLoginUser(readLoginRecords(m_loginRecords));
    if (user.empty())
        return 0;
    // The terminating zero counts, so a user name of 4 letters needs a size of 5. When it does not
    // fit, neither the buffer nor the size is changed.
    const std::size_t needed = user.size() + 1;
    if (needed > *size)
        return 0;
    std::memcpy(buffer, user.c_str(), needed);
    *size = uint32_t(needed);
    return 1;
}

void LinuxSystemSource::getSystemInfo(SystemInfo &info)
{
    utsname names{};
    const std::string machine = uname(&names) == 0 ? names.machine : "";
    // /proc/cpuinfo is read only for x86 machines. If uname fails, the name is empty and the
    // architecture comes out as unknown.
    const bool x86 = isX86_64(machine) || isI386Class(machine);
    info = LinuxFacts::processorInfo(machine, x86 ? cpuFamily() : 0);
}

std::unique_ptr<RegistryKey> LinuxSystemSource::openLocalMachineKey(const std::string &)
{
    return nullptr;
}

uint64_t LinuxSystemSource::tickCount64()
{
    timespec now{};
    // Taken when the kernel does not offer the boot-time clock; this one stands still during a
    // suspend.
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345678901 ns give 12345; the fraction of a millisecond is dropped.
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}
