/*
 * Checks what TSysInfo32 gathers from a system source while it is being constructed. The tests
 * fill in a FixedSystemSource, or the CountingSource built on it, then construct the probe and
 * compare its getters or named properties with literal values. The source has to be complete
 * before the probe is constructed. The version reaches beyond its own fields, because the platform
 * decides which registry key is opened, a path the source notes in openedKey. Failed calls,
 * unlisted codes and missing values are expected as empty strings.
 */
#include "fixedsystemsource.h"
#include "sysinf32.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Expected when dwPlatformId is 2. The other version cases, a failed version call among them,
// expect WindowsKey.
const std::string NtKey = "Software\\Microsoft\\Windows NT\\CurrentVersion";
const std::string WindowsKey = "Software\\Microsoft\\Windows\\CurrentVersion";

// All four parameters are uint32_t, so swapped arguments would still compile; the order is
// platform, major, minor, build.
OsVersionInfo version(uint32_t platform, uint32_t major, uint32_t minor, uint32_t build)
{
    OsVersionInfo info;
    info.dwPlatformId = platform;
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    info.dwBuildNumber = build;
    return info;
}

// --- version ---------------------------------------------------------------

struct VersionCase
{
    // Becomes the suffix of the test's name, so it must be unique within the suite and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char *name;
    // An empty optional makes the version call fail.
    std::optional<OsVersionInfo> version;
    const char *platform;
    const char *osVersion;
    const char *build;
    std::string key;
};

class VersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionTest, PlatformVersionBuildAndRegistryKey)
{
    const VersionCase &c = GetParam();
    FixedSystemSource source;
    source.version = c.version;
    const TSysInfo32 info(source);
    EXPECT_EQ(info.OSPlatform().str(), c.platform);
    EXPECT_EQ(info.OSVersion().str(), c.osVersion);
    EXPECT_EQ(info.OSBuild().str(), c.build);
    // Checked even where the version call fails: the probe still goes on to the registry step,
    // with WindowsKey as its default.
    EXPECT_EQ(source.openedKey, c.key);
}

// Only the low 16 bits of the build count for platform 1: 0x040003B6 masks to 0x03B6, which is
// 950. The minor number is printed as plain decimal, so 4 and 10 give "4.10". An unlisted platform
// loses only its name and keeps "5.1" and "2600", whereas a failed call empties all three texts.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionTest,
    ::testing::Values(
        VersionCase{"Windows95", version(1, 4, 10, 0), "Windows 95", "4.10", "0", WindowsKey},
        VersionCase{"WindowsNT4", version(2, 4, 0, 1381), "Windows NT", "4.0", "1381", NtKey},
        VersionCase{"BuildHighHalfIgnored", version(1, 4, 0, 0x040003B6), "Windows 95", "4.0", "950", WindowsKey},
        VersionCase{"Win32s", version(0, 3, 11, 0), "Windows 3.x with Win32s", "3.11", "0", WindowsKey},
        VersionCase{"UnlistedPlatform", version(3, 5, 1, 2600), "", "5.1", "2600", WindowsKey},
        VersionCase{"CallFails", std::nullopt, "", "", "", WindowsKey}),
    [](const auto &c) { return std::string(c.param.name); });

// --- processor -------------------------------------------------------------

struct ProcessorCase
{
    const char *name;
    uint16_t architecture;
    // Read according to the architecture: for 0 it is looked up among known types, for 1 to 3 its
    // decimal digits become the level text.
    uint32_t type;
    const char *processorType;
    const char *processorLevel;
};

class ProcessorTest : public ::testing::TestWithParam<ProcessorCase> {};

TEST_P(ProcessorTest, TypeAndLevelWhateverTheProcessorLevelField)
{
    const ProcessorCase &c = GetParam();
    // The level field must not sway the outcome: try it empty and misleading.
    for (uint16_t level : {uint16_t(0), uint16_t(5), uint16_t(6)}) {
        // A fresh source and probe for each level, so nothing carries over from the round before.
        FixedSystemSource source;
        source.system.wProcessorArchitecture = c.architecture;
        source.system.dwProcessorType = c.type;
        source.system.wProcessorLevel = level;
        const TSysInfo32 info(source);
        EXPECT_EQ(info.ProcessorType().str(), c.processorType) << "level " << level;
        EXPECT_EQ(info.ProcessorLevel().str(), c.processorLevel) << "level " << level;
    }
}

// For architecture 0 the type sets both texts: 386 and 486 share one vendor string, 586 gives
// "Intel" and "Pentium", and an unlisted type such as 686 leaves both empty. Architectures 9 and
// 0xFFFF also leave both empty, and the second shows that type 586 means nothing without
// architecture 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessorTest,
    ::testing::Values(
        ProcessorCase{"Intel386", 0, 386, "Intel/Cyrix/AMD", "80386"},
        ProcessorCase{"Intel486", 0, 486, "Intel/Cyrix/AMD", "80486"},
        ProcessorCase{"Pentium", 0, 586, "Intel", "Pentium"},
        ProcessorCase{"IntelUnlistedType", 0, 686, "", ""},
        ProcessorCase{"IntelTypeZero", 0, 0, "", ""},
        ProcessorCase{"Mips", 1, 4000, "MIPS", "4000"},
        ProcessorCase{"Alpha", 2, 21064, "Alpha", "21064"},
        ProcessorCase{"PowerPC601", 3, 601, "PPC", "601"},
        ProcessorCase{"Amd64", 9, 8664, "", ""},
        ProcessorCase{"Unknown", 0xFFFF, 586, "", ""}),
    [](const auto &c) { return std::string(c.param.name); });

// --- user name -------------------------------------------------------------

struct UserNameCase
{
    const char *name;
    // An empty optional makes the user name call fail.
    std::optional<std::string> user;
    std::string expected;
};

class UserNameTest : public ::testing::TestWithParam<UserNameCase> {};

TEST_P(UserNameTest, NameMustFitFortyCharacterBuffer)
{
    const UserNameCase &c = GetParam();
    FixedSystemSource source;
    source.userName = c.user;
    const TSysInfo32 info(source);
    EXPECT_EQ(info.LoginUserName().str(), c.expected);
}

// The buffer's forty characters include the terminating zero, so 39 letters fit and 40 do not. A
// name that is too long comes back empty rather than cut, unlike the registry values, which are
// cut to fifty characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserNameTest,
    ::testing::Values(
        UserNameCase{"Short", "alice", "alice"},
        UserNameCase{"ThirtyNineFits", std::string(39, 'u'), std::string(39, 'u')},
        UserNameCase{"FortyTooLong", std::string(40, 'u'), ""},
        UserNameCase{"SixtyTooLong", std::string(60, 'u'), ""},
        UserNameCase{"CallFails", std::nullopt, ""}),
    [](const auto &c) { return std::string(c.param.name); });

// --- memory ----------------------------------------------------------------

TEST(SysInfo32Memory, FourFiguresCopiedOthersIgnored)
{
    FixedSystemSource source;
    source.memory.dwMemoryLoad = 57;
    // The largest 32-bit value shows that the figure is neither clamped nor turned negative on its
    // way through. The other figures all differ, so a getter reading the wrong field would fail.
    source.memory.dwTotalPhys = 0xFFFFFFFF;
    source.memory.dwAvailPhys = 16777216;
    source.memory.dwTotalPageFile = 111;
    source.memory.dwAvailPageFile = 222;
    source.memory.dwTotalVirtual = 2147352576;
    source.memory.dwAvailVirtual = 2139095040;
    const TSysInfo32 info(source);
    EXPECT_EQ(info.MemoryTotalPhys(), 0xFFFFFFFFu);
    EXPECT_EQ(info.MemoryAvailPhys(), 16777216u);
    EXPECT_EQ(info.MemoryTotalVirtual(), 2147352576u);
    EXPECT_EQ(info.MemoryAvailVirtual(), 2139095040u);
}

// --- registry --------------------------------------------------------------

using Values = std::map<std::string, std::optional<std::string>>;

// In the values map a name that is absent stands for a missing registry value, while a name mapped
// to nullopt stands for a value of the wrong type. Both should read as an empty string.
struct RegistryCase
{
    const char *name;
    Values values;
    const char *organization;
    const char *owner;
    const char *productId;
};

// Counts the keys handed out and not yet released.
class CountingSource : public FixedSystemSource
{
public:
    // Counted objects hold a reference to this counter, so the source must outlive the keys it
    // hands out.
    int liveKeys = 0;

    std::unique_ptr<RegistryKey> openLocalMachineKey(const std::string &path) override
    {
        // Going through the base class keeps its lookup and its record of openedKey; only the
        // returned key is wrapped.
        std::unique_ptr<RegistryKey> key = FixedSystemSource::openLocalMachineKey(path);
        // A key that could not be opened is passed on as null and not counted, so the probe sees
        // the same failure as with the plain source.
        if (!key)
            return nullptr;
        return std::make_unique<Counted>(std::move(key), liveKeys);
    }

private:
    // Ties the count to the object's lifetime: construction adds one and destruction takes it
    // away, however the probe lets go of the key. Reads are handed to the wrapped key, which is
    // owned here and freed along with the wrapper.
    class Counted : public RegistryKey
    {
    public:
        Counted(std::unique_ptr<RegistryKey> key, int &live) : m_key(std::move(key)), m_live(live) { ++m_live; }
        ~Counted() override { --m_live; }
        std::string readString(const std::string &name) override { return m_key->readString(name); }

    private:
        std::unique_ptr<RegistryKey> m_key;
        int &m_live;
    };
};

class RegistryTest : public ::testing::TestWithParam<RegistryCase> {};

TEST_P(RegistryTest, ValuesReadFromNtKeyAndKeyReleased)
{
    const RegistryCase &c = GetParam();
    CountingSource source;
    // Platform 2 sends the probe to NtKey, the only key filled in below.
    source.version = version(2, 4, 0, 1381);
    source.userName = "bob";
    source.registry[NtKey] = c.values;
    const TSysInfo32 info(source);
    EXPECT_EQ(info.RegisteredOrganization().str(), c.organization);
    EXPECT_EQ(info.RegisteredOwner().str(), c.owner);
    EXPECT_EQ(info.ProductID().str(), c.productId);
    // The probe is still alive here, so a count of zero means it released the key during
    // construction and not in its destructor.
    EXPECT_EQ(source.liveKeys, 0);
    // The earlier steps' findings survive whatever the registry held.
    EXPECT_EQ(info.OSPlatform().str(), "Windows NT");
    EXPECT_EQ(info.LoginUserName().str(), "bob");
}

// Six runs of ten characters. Cutting at fifty drops exactly the last run, "klmnopqrst".
const std::string Sixty = "0123456789ABCDEFGHIJ0123456789abcdefghij0123456789klmnopqrst";

// A missing value, an empty one and one of the wrong type each leave their own text empty without
// stopping the reads that follow. The wrong type is tried in the first and middle positions and in
// all three at once, since an early exit would show only in the values after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryTest,
    ::testing::Values(
        RegistryCase{"AllPresent",
                     Values{{"RegisteredOrganization", "Acme"}, {"RegisteredOwner", "Jo"}, {"ProductID", "12345-OEM"}},
                     "Acme", "Jo", "12345-OEM"},
        RegistryCase{"SixtyCharactersCutToFifty",
                     Values{{"RegisteredOrganization", Sixty}, {"RegisteredOwner", Sixty}, {"ProductID", Sixty}},
                     "0123456789ABCDEFGHIJ0123456789abcdefghij0123456789",
                     "0123456789ABCDEFGHIJ0123456789abcdefghij0123456789",
                     "0123456789ABCDEFGHIJ0123456789abcdefghij0123456789"},
        RegistryCase{"OrganizationMissing", Values{{"RegisteredOwner", "Jo"}, {"ProductID", "12345-OEM"}},
                     "", "Jo", "12345-OEM"},
        RegistryCase{"EmptyValue",
                     Values{{"RegisteredOrganization", "Acme"}, {"RegisteredOwner", ""}, {"ProductID", "12345-OEM"}},
                     "Acme", "", "12345-OEM"},
        // A value of another type stays empty; the values after it are read.
        RegistryCase{"FirstWrongType",
                     Values{{"RegisteredOrganization", std::nullopt}, {"RegisteredOwner", "Jo"}, {"ProductID", "12345-OEM"}},
                     "", "Jo", "12345-OEM"},
        RegistryCase{"MiddleWrongType",
                     Values{{"RegisteredOrganization", "Acme"}, {"RegisteredOwner", std::nullopt}, {"ProductID", "12345-OEM"}},
                     "Acme", "", "12345-OEM"},
        RegistryCase{"AllWrongType",
                     Values{{"RegisteredOrganization", std::nullopt}, {"RegisteredOwner", std::nullopt}, {"ProductID", std::nullopt}},
                     "", "", ""}),
    [](const auto &c) { return std::string(c.param.name); });

TEST(SysInfo32Registry, MissingKeyLeavesTheThreeEmpty)
{
    FixedSystemSource source;
    source.version = version(2, 4, 0, 1381);
    // Present only under the key of the other platform family.
    source.registry[WindowsKey] = Values{{"RegisteredOrganization", "Acme"}, {"RegisteredOwner", "Jo"}, {"ProductID", "1"}};
    const TSysInfo32 info(source);
    // The path is noted although no such key exists, which shows that the probe asked for NtKey
    // and did not fall back to WindowsKey, where all three values could have been found.
    EXPECT_EQ(source.openedKey, NtKey);
    EXPECT_TRUE(info.RegisteredOrganization().empty());
    EXPECT_TRUE(info.RegisteredOwner().empty());
    EXPECT_TRUE(info.ProductID().empty());
}

// --- properties ------------------------------------------------------------

class SysInfo32Properties : public ::testing::Test
{
protected:
    // Describes one complete machine for the property tests. The platform must stay 2 as long as
    // the registry values sit under NtKey, or the last three properties would read empty. The four
    // memory figures differ so that mixed-up properties are noticed. Each test constructs its own
    // probe, after this has run.
    SysInfo32Properties()
    {
        source.version = version(2, 4, 0, 1381);
        source.userName = "alice";
        source.memory.dwTotalPhys = 1000;
        source.memory.dwAvailPhys = 500;
        source.memory.dwTotalVirtual = 2000;
        source.memory.dwAvailVirtual = 1500;
        source.system.wProcessorArchitecture = 0;
        source.system.dwProcessorType = 586;
        source.registry[NtKey] = Values{{"RegisteredOrganization", "Acme"}, {"RegisteredOwner", "Jo"}, {"ProductID", "42"}};
    }

    FixedSystemSource source;
};

TEST_F(SysInfo32Properties, ThirteenPropertiesInFieldOrder)
{
    // The comparison is sensitive to order, and the order is not alphabetical throughout:
    // ProcessorType comes before ProcessorLevel.
    EXPECT_EQ(TSysInfo32::PropertyNames(),
              (std::vector<std::string>{"LoginUserName", "MemoryAvailPhys", "MemoryAvailVirtual",
                                        "MemoryTotalPhys", "MemoryTotalVirtual", "OSBuild", "OSPlatform",
                                        "OSVersion", "ProcessorType", "ProcessorLevel", "ProductID",
                                        "RegisteredOrganization", "RegisteredOwner"}));
}

TEST_F(SysInfo32Properties, ReadsGiveTheProbedValues)
{
    using Value = TSysInfo32::PropertyValue;
    const TSysInfo32 info(source);
    // Each value is wrapped in the variant with its exact kind, because two variants are equal
    // only if they hold the same alternative. A memory figure returned as text would therefore
    // fail even with the right digits.
    const std::vector<std::pair<const char *, Value>> expected = {
        {"LoginUserName", Value(std::string("alice"))},
        {"MemoryAvailPhys", Value(500u)},
        {"MemoryAvailVirtual", Value(1500u)},
        {"MemoryTotalPhys", Value(1000u)},
        {"MemoryTotalVirtual", Value(2000u)},
        {"OSBuild", Value(std::string("1381"))},
        {"OSPlatform", Value(std::string("Windows NT"))},
        {"OSVersion", Value(std::string("4.0"))},
        {"ProcessorType", Value(std::string("Intel"))},
        {"ProcessorLevel", Value(std::string("Pentium"))},
        {"ProductID", Value(std::string("42"))},
        {"RegisteredOrganization", Value(std::string("Acme"))},
        {"RegisteredOwner", Value(std::string("Jo"))},
    };
    for (const auto &[name, value] : expected)
        EXPECT_EQ(info.property(name), value) << name;
    // An unknown name gives an empty optional, which differs from a known property whose text is
    // empty.
    EXPECT_EQ(info.property("Nonsense"), std::nullopt);
}

// Writes report success but are discarded: setProperty returns true and the property reads as
// before. A caller cannot learn from the return value that nothing was stored.
TEST_F(SysInfo32Properties, WritingEveryPropertyIsAcceptedAndChangesNothing)
{
    using Value = TSysInfo32::PropertyValue;
    TSysInfo32 info(source);
    for (const std::string &name : TSysInfo32::PropertyNames()) {
        const auto before = info.property(name);
        // Has to stop the test on failure, because the next statement dereferences the optional.
        ASSERT_TRUE(before) << name;
        // The written value has the same kind as the current one, so a mismatch of types cannot be
        // why it has no effect. Neither "changed" nor 7 occurs in the fixture, so a write that did
        // take hold would show.
        const Value written = std::holds_alternative<std::string>(*before) ? Value(std::string("changed"))
                                                                          : Value(7u);
        EXPECT_TRUE(info.setProperty(name, written)) << name;
        EXPECT_EQ(info.property(name), before) << name;
    }
    // Reads through the getters as well, in case a write had reached a field without showing in
    // its property.
    EXPECT_EQ(info.LoginUserName().str(), "alice");
    EXPECT_EQ(info.MemoryTotalPhys(), 1000u);
    EXPECT_EQ(info.OSPlatform().str(), "Windows NT");
    EXPECT_EQ(info.RegisteredOwner().str(), "Jo");
}

TEST(SysInfo32Owner, OwnerFreesIt)
{
    // The probe's component count on its owner shows it was taken in and
    // let go again; under the sanitizers a double free would fail here.
    FixedSystemSource source;
    auto *owner = new TComponent;
    auto *info = new TSysInfo32(source, owner);
    EXPECT_EQ(info->Owner(), owner);
    EXPECT_EQ(owner->ComponentCount(), 1);
    // Frees info too, so info must not be deleted separately or used after this.
    delete owner;

    TComponent keeper;
    // The opposite order: the probe goes first and must take itself off its owner's list.
    // Otherwise keeper, destroyed at the end of the scope, would free it a second time.
    delete new TSysInfo32(source, &keeper);
    EXPECT_EQ(keeper.ComponentCount(), 0);
}

} // namespace
