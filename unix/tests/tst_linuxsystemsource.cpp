/*
 * Checks the Linux answers to Win32-style system queries in two layers. The first feeds literal
 * figures and text to the pure functions of LinuxFacts, so the expected results are exact on any
 * machine. The second asks LinuxSystemSource about the running machine, where the tests rely on
 * bounds, fixed answers or a second reading from uname or /proc/uptime. parseKernelRelease links
 * the two: its own test pins the parsing, and the version test then uses it to work out what to
 * expect.
 */
#include "linuxsystemsource.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace LinuxFacts;

constexpr uint64_t GiB = uint64_t(1) << 30;

// --- the pure parts --------------------------------------------------------

struct MemoryCase
{
    // Becomes the test's suffix through the lambda that ends the table, so it must be unique among
    // the cases and contain no spaces.
    const char *name;
    // The sixth figure is address space in use, not what is left: 3 GiB with 1 GiB used expects
    // 0x80000000 available, and 100 with 300 used expects 0, not a wrapped difference.
    MemoryFacts facts;
    uint32_t load;
    // Sizes beyond 32 bits must stop at 0xFFFFFFFF. Exactly 4 GiB shows why: plain narrowing would
    // turn it into 0.
    uint32_t totalPhys, availPhys, totalPageFile, availPageFile, totalVirtual, availVirtual;
};

class MemoryStatusTest : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryStatusTest, FiguresSaturateAndLoadIsTruncatedPercentInUse)
{
    const MemoryCase &c = GetParam();
    const MemoryStatus status = memoryStatus(c.facts);
    // The load has to come from the 64-bit figures. In LargeMachine both physical sizes saturate
    // to the same value, from which the load would read 0 instead of 4.
    EXPECT_EQ(status.dwMemoryLoad, c.load);
    EXPECT_EQ(status.dwTotalPhys, c.totalPhys);
    EXPECT_EQ(status.dwAvailPhys, c.availPhys);
    EXPECT_EQ(status.dwTotalPageFile, c.totalPageFile);
    EXPECT_EQ(status.dwAvailPageFile, c.availPageFile);
    EXPECT_EQ(status.dwTotalVirtual, c.totalVirtual);
    EXPECT_EQ(status.dwAvailVirtual, c.availVirtual);
}

// JustBelowFull pins the truncation: 999 of 1000 in use is 99.9 % and must read 99, so 100 appears
// only when nothing is available. NothingKnown has a total of 0, which must give load 0 and not a
// division by zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryStatusTest,
    ::testing::Values(
        MemoryCase{"SmallMachine", {1 * GiB, GiB / 4, GiB / 2, GiB / 2, 3 * GiB, GiB},
                   75, 0x40000000, 0x10000000, 0x20000000, 0x20000000, 0xC0000000, 0x80000000},
        // 24 GiB with 23 available: 4.1 % in use reads 4; nothing wraps.
        MemoryCase{"LargeMachine", {24 * GiB, 23 * GiB, 8 * GiB, 8 * GiB, uint64_t(1) << 47, 4 * 1024 * 1024},
                   4, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        MemoryCase{"ExactlyFourGiB", {4 * GiB, 4 * GiB - 1, 0, 0, 0, 0},
                   0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0},
        MemoryCase{"JustBelowFull", {1000, 1, 0, 0, 0, 0}, 99, 1000, 1, 0, 0, 0, 0},
        MemoryCase{"Full", {1000, 0, 0, 0, 0, 0}, 100, 1000, 0, 0, 0, 0, 0},
        // Counters read a moment apart may disagree; never go below 0 % or above 100 %.
        MemoryCase{"AvailAboveTotal", {1000, 1200, 10, 20, 100, 300}, 0, 1000, 1000, 10, 10, 100, 0},
        MemoryCase{"NothingKnown", {}, 0, 0, 0, 0, 0, 0, 0}),
    [](const auto &c) { return std::string(c.param.name); });

TEST(LinuxFacts, KilobyteFieldsInBytes)
{
    const std::string meminfo = "MemTotal:       24683548 kB\n"
                                "MemFree:        24419988 kB\n"
                                "MemAvailable:   24374456 kB\n"
                                "SwapTotal:             0 kB\n";
    // The product is 25275953152, too large for 32 bits, so the count is widened before it is
    // multiplied.
    EXPECT_EQ(kilobyteField(meminfo, "MemTotal"), uint64_t(24683548) * 1024);
    EXPECT_EQ(kilobyteField(meminfo, "MemAvailable"), uint64_t(24374456) * 1024);
    // A field that is present with 0 gives 0, while an absent one gives nullopt; callers can tell
    // no swap from an unknown figure.
    EXPECT_EQ(kilobyteField(meminfo, "SwapTotal"), uint64_t(0));
    EXPECT_EQ(kilobyteField(meminfo, "SwapFree"), std::nullopt);
    // A key that only begins like another is not that key.
    EXPECT_EQ(kilobyteField(meminfo, "Mem"), std::nullopt);
    // Here a tab comes before the padding and the key is on the second line.
    EXPECT_EQ(kilobyteField("VmPeak:\t    3896 kB\nVmSize:\t    3880 kB\n", "VmSize"), uint64_t(3880) * 1024);
}

TEST(LinuxFacts, KernelReleaseParts)
{
    struct Case { const char *release; uint32_t major, minor, patch; };
    // A part ends at its first non-digit, so "6.8.0rc3" has patch 0, and parts that are not there
    // read 0.
    for (const Case &c : {Case{"6.1.0-18-amd64", 6, 1, 0}, Case{"6.18.44-fc-v1782", 6, 18, 44},
                          Case{"5.10.209", 5, 10, 209}, Case{"4.19", 4, 19, 0}, Case{"3", 3, 0, 0},
                          Case{"6.8.0rc3", 6, 8, 0}, Case{"", 0, 0, 0}, Case{"weird", 0, 0, 0}}) {
        const KernelRelease r = parseKernelRelease(c.release);
        EXPECT_EQ(r.major, c.major) << c.release;
        EXPECT_EQ(r.minor, c.minor) << c.release;
        EXPECT_EQ(r.patch, c.patch) << c.release;
    }
}

TEST(LinuxFacts, ProcessorByMachine)
{
    struct Case { const char *machine; uint32_t family; uint16_t architecture; uint32_t type; };
    for (const Case &c : {Case{"x86_64", 6, PROCESSOR_ARCHITECTURE_AMD64, PROCESSOR_AMD_X8664},
                          Case{"i386", 3, PROCESSOR_ARCHITECTURE_INTEL, PROCESSOR_INTEL_386},
                          Case{"i486", 4, PROCESSOR_ARCHITECTURE_INTEL, PROCESSOR_INTEL_486},
                          Case{"i586", 5, PROCESSOR_ARCHITECTURE_INTEL, PROCESSOR_INTEL_PENTIUM},
                          Case{"i686", 6, PROCESSOR_ARCHITECTURE_INTEL, PROCESSOR_INTEL_PENTIUM},
                          // The CPU's own family wins over the kernel's build target...
                          Case{"i386", 5, PROCESSOR_ARCHITECTURE_INTEL, PROCESSOR_INTEL_PENTIUM},
                          // ...which is the guess when the family is unknown.
                          Case{"i486", 0, PROCESSOR_ARCHITECTURE_INTEL, PROCESSOR_INTEL_486},
                          Case{"aarch64", 0, PROCESSOR_ARCHITECTURE_ARM64, 0},
                          Case{"armv7l", 0, PROCESSOR_ARCHITECTURE_ARM, 0},
                          Case{"riscv64", 0, PROCESSOR_ARCHITECTURE_UNKNOWN, 0},
                          Case{"", 0, PROCESSOR_ARCHITECTURE_UNKNOWN, 0}}) {
        const SystemInfo info = processorInfo(c.machine, c.family);
        // The machine name alone does not identify a row, as i386 and i486 each occur twice, so
        // the family is printed too.
        EXPECT_EQ(info.wProcessorArchitecture, c.architecture) << c.machine << " " << c.family;
        EXPECT_EQ(info.dwProcessorType, c.type) << c.machine << " " << c.family;
    }
}

// --- this machine ----------------------------------------------------------

TEST(LinuxSystemSource, MemoryStatusIsPlausible)
{
    LinuxSystemSource source;
    MemoryStatus status;
    status.dwLength = 32;
    source.globalMemoryStatus(status);
    EXPECT_EQ(status.dwLength, 32u);
    // Memory use shifts between any two readings, so bounds are checked here instead of exact
    // figures.
    EXPECT_LE(status.dwMemoryLoad, 100u);
    EXPECT_GT(status.dwTotalPhys, 0u);
    EXPECT_LE(status.dwAvailPhys, status.dwTotalPhys);
    EXPECT_GT(status.dwTotalVirtual, 0u);
    EXPECT_LE(status.dwAvailVirtual, status.dwTotalVirtual);
}

TEST(LinuxSystemSource, VersionFromTheKernelOutsideTheWin32Platforms)
{
    LinuxSystemSource source;
    OsVersionInfo info;
    info.dwOSVersionInfoSize = 148;
    ASSERT_NE(source.getVersionEx(info), 0);
    EXPECT_EQ(info.dwPlatformId, LinuxSystemSource::LinuxPlatformId);
    EXPECT_GT(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    const KernelRelease release = parseKernelRelease(names.release);
    // Rules out a false match: text that cannot be parsed gives 0, and two zeros would pass the
    // comparison below.
    EXPECT_GT(info.dwMajorVersion, 0u);
    EXPECT_EQ(info.dwMajorVersion, release.major);
    EXPECT_EQ(info.dwMinorVersion, release.minor);
    // The patch level travels in the build number: 6.18.44 reports build 44.
    EXPECT_EQ(info.dwBuildNumber, release.patch);
}

TEST(LinuxSystemSource, ProcessorOfThisMachine)
{
    LinuxSystemSource source;
    SystemInfo info;
    source.getSystemInfo(info);
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    // The query above still runs on other machines; only the check of its answer is skipped there.
    if (std::string(names.machine) != "x86_64")
        GTEST_SKIP() << "checked on x86_64 only";
    EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    EXPECT_EQ(info.dwProcessorType, PROCESSOR_AMD_X8664);
}

TEST(LinuxSystemSource, RegistryNeverOpens)
{
    LinuxSystemSource source;
    // Null means the key could not be opened, the expected answer here even for keys that exist on
    // Windows.
    EXPECT_EQ(source.openLocalMachineKey("Software\\Microsoft\\Windows NT\\CurrentVersion"), nullptr);
    EXPECT_EQ(source.openLocalMachineKey("Software\\Microsoft\\Windows\\CurrentVersion"), nullptr);
}

TEST(LinuxSystemSource, TickCountIsTimeSinceBootAndAdvances)
{
    LinuxSystemSource source;
    const uint64_t first = source.tickCount64();
    // Without the pause both readings could fall in the same millisecond, and the strict
    // comparison would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t second = source.tickCount64();
    EXPECT_GT(second, first);

    // /proc/uptime counts on the same clock, in seconds.
    std::ifstream uptime("/proc/uptime");
    double seconds = 0;
    ASSERT_TRUE(uptime >> seconds);
    // Taken in double so that it can be negative; an unsigned difference would wrap if uptime were
    // slightly behind.
    const double difference = seconds * 1000 - double(second);
    // Five seconds allow for a delay between the two readings, while a clock with another origin,
    // such as the Unix epoch, would be much further off.
    EXPECT_LT(difference < 0 ? -difference : difference, 5000.0);
}

} // namespace
