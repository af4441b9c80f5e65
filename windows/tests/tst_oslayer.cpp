// The Windows operating-system layer under wine: spool files, the listing,
// the user's locale pictures and the system source.
#include "localepictures.h"
#include "platformerror.h"
#include "spoolfile.h"
#include "spoollisting.h"
#include "sysinf32.h"
#include "windowssystemsource.h"

#include "spoolfixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

std::vector<uint8_t> bytesOf(const std::string &text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string contentOf(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> directoryEntries()
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator("."))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WindowsSpoolFile, ReplacesTheWholeFileAndLeavesNothingBeside)
{
    SpoolDir dir;
    writeSpoolFile("whod.a", bytesOf("a longer first record"));
    writeSpoolFile("whod.a", bytesOf("short"));
    EXPECT_EQ(contentOf("whod.a"), "short");
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"whod.a"});
}

// A file that cannot be replaced (read-only, or held open by a program that
// shares no deletion) keeps its old record, the error names the spool file,
// and the temporary file is gone again.
TEST(WindowsSpoolFile, FailedReplaceKeepsTheOldRecord)
{
    SpoolDir dir;
    writeSpoolFile("whod.ro", bytesOf("old"));
    writeSpoolFile("whod.held", bytesOf("old"));
    ASSERT_TRUE(SetFileAttributesA("whod.ro", FILE_ATTRIBUTE_READONLY));
    const HANDLE holder = CreateFileA("whod.held", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    for (const char *name : {"whod.ro", "whod.held"}) {
        try {
            writeSpoolFile(name, bytesOf("new"));
            ADD_FAILURE() << name << ": no error";
        } catch (const IoError &e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string(name) + ": ", 0), 0u) << e.what();
        }
        EXPECT_EQ(contentOf(name), "old") << name;
    }
    CloseHandle(holder);
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"whod.held", "whod.ro"}));
    SetFileAttributesA("whod.ro", FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsSpoolFile, DirectoryAtTheNameIsRefusedAndKept)
{
    SpoolDir dir;
    ASSERT_TRUE(std::filesystem::create_directory("whod.d"));
    EXPECT_THROW(writeSpoolFile("whod.d", bytesOf("x")), IoError);
    EXPECT_TRUE(std::filesystem::is_directory("whod.d"));
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"whod.d"});
}

// Read-only files read; a file held open for writing by someone else reads
// too; the time is the file's own last write, in Unix seconds.
TEST(WindowsSpoolFile, ReadsReadOnlyAndSharedFilesWithTheirWriteTime)
{
    SpoolDir dir;
    writeSpoolFile("whod.r", bytesOf("0123456789"));
    ASSERT_TRUE(SetFileAttributesA("whod.r", FILE_ATTRIBUTE_READONLY));
    // 2026-03-10 14:30:00 UTC = 1773153000 = 134176266000000000 in 100 ns since 1601.
    const HANDLE writer = CreateFileA("whod.r", FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const uint64_t ticks = 134176266000000000ULL + 9999999ULL; // 0.9999999 s later
    const FILETIME written{DWORD(ticks), DWORD(ticks >> 32)};
    ASSERT_TRUE(SetFileTime(writer, nullptr, nullptr, &written));

    std::array<uint8_t, 4> out{};
    int64_t modified = 0;
    EXPECT_EQ(readSpoolFile("whod.r", out, &modified), 4u);
    EXPECT_EQ(std::string(out.begin(), out.end()), "0123");
    EXPECT_EQ(modified, 1773153000);
    CloseHandle(writer);

    std::array<uint8_t, 1068> all{};
    EXPECT_EQ(readSpoolFile("whod.r", all), 10u);
    SetFileAttributesA("whod.r", FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsSpoolFile, DirectoryAndMissingFileAreIoErrors)
{
    SpoolDir dir;
    ASSERT_TRUE(std::filesystem::create_directory("whod.d"));
    std::array<uint8_t, 8> out{};
    const struct
    {
        const char *name;
        int code;
    } cases[] = {{"whod.d", ERROR_ACCESS_DENIED}, {"whod.none", ERROR_FILE_NOT_FOUND}};
    for (const auto &c : cases) {
        try {
            readSpoolFile(c.name, out);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const IoError &e) {
            EXPECT_EQ(e.code(), c.code) << e.what();
        }
    }
}

// "whod.*" as Windows matches it takes "whod" and short names too; hidden and
// system files are the user's business, not spool files.
TEST(WindowsSpoolListing, TakesOnlyPlainFilesWhoseLongNameStartsWithWhodDot)
{
    SpoolDir dir;
    for (const char *name : {"whod.b", "WHOD.a", "whod", "whod.hidden", "whod.system", "whodx.y",
                             "xwhod.z", "whod.", "Whod.C"})
        writeSpoolFile(name, bytesOf("x"));
    ASSERT_TRUE(SetFileAttributesA("whod.hidden", FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesA("whod.system", FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(std::filesystem::create_directory("whod.dir"));

    const std::vector<std::string> expected = {"WHOD.a", "whod.b", "Whod.C"};
    EXPECT_EQ(listSpoolFiles("."), expected);
    SetFileAttributesA("whod.hidden", FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesA("whod.system", FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsSpoolListing, EmptyAndMissingDirectories)
{
    SpoolDir dir;
    EXPECT_TRUE(listSpoolFiles(".").empty());
    EXPECT_THROW(listSpoolFiles(".\\no-such-directory"), IoError);
}

// A host name is bytes in its sender's code page. Its file is named in UTF-16
// by one rule, whatever this process's ANSI code page: valid UTF-8 as UTF-8,
// anything else as Windows-1252. The listing gives the names as UTF-8, and
// those open the very same files.
TEST(WindowsSpoolListing, NamesAreUtf8OrWindows1252AndListedAsUtf8)
{
    SpoolDir dir;
    writeSpoolFile("whod.caf\xe9", bytesOf("windows-1252"));
    writeSpoolFile("whod.\x80uro", bytesOf("euro sign"));
    writeSpoolFile("whod.na\xc3\xafve", bytesOf("utf-8"));
    writeSpoolFile("whod.plain", bytesOf("ascii"));

    for (const wchar_t *name : {L"whod.caf\u00e9", L"whod.\u20acuro", L"whod.na\u00efve", L"whod.plain"})
        EXPECT_NE(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES) << name;

    const std::vector<std::string> expected = {"whod.caf\xc3\xa9", "whod.na\xc3\xafve", "whod.plain",
                                               "whod.\xe2\x82\xacuro"};
    const std::vector<std::string> listed = listSpoolFiles(".");
    ASSERT_EQ(listed, expected);
    const char *contents[] = {"windows-1252", "utf-8", "ascii", "euro sign"};
    for (std::size_t i = 0; i < listed.size(); ++i) {
        std::array<uint8_t, 1068> out{};
        const std::size_t length = readSpoolFile(listed[i], out);
        EXPECT_EQ(std::string(out.begin(), out.begin() + length), contents[i]) << listed[i];
    }

    // The record's own bytes and the listed name are one file.
    writeSpoolFile("whod.caf\xc3\xa9", bytesOf("rewritten"));
    std::array<uint8_t, 1068> out{};
    const std::size_t length = readSpoolFile("whod.caf\xe9", out);
    EXPECT_EQ(std::string(out.begin(), out.begin() + length), "rewritten");
    EXPECT_EQ(listSpoolFiles("."), expected);
}

TEST(WindowsLocalePictures, RenderedAsWindowsRendersThem)
{
    const CivilTime afternoon{2024, 3, 5, 13, 5, 9, 0};
    const CivilTime midnight{2024, 12, 31, 0, 0, 0, 0};
    const struct
    {
        const char *picture;
        CivilTime time;
        const char *rendered;
    } times[] = {
        {"h:mm:ss tt", afternoon, "1:05:09 PM"},
        {"h:mm:ss tt", midnight, "12:00:00 AM"},
        {"HH:mm:ss", afternoon, "13:05:09"},
        {"H:mm:ss", midnight, "0:00:00"},
        {"HH.mm.ss", afternoon, "13.05.09"},
    };
    for (const auto &c : times)
        EXPECT_EQ(renderTimePicture(c.picture, c.time), c.rendered) << c.picture;

    const struct
    {
        const char *picture;
        CivilTime date;
        const char *rendered;
    } dates[] = {
        {"M/d/yyyy", afternoon, "3/5/2024"},
        {"dd.MM.yyyy", afternoon, "05.03.2024"},
        {"yyyy-MM-dd", midnight, "2024-12-31"},
        {"d/M/yy", midnight, "31/12/24"},
    };
    for (const auto &c : dates)
        EXPECT_EQ(renderDatePicture(c.picture, c.date), c.rendered) << c.picture;
    EXPECT_EQ(renderDatePicture("M/d/yyyy", CivilTime{1600, 12, 31}), std::nullopt);
}

// Once installed by the start-up, the time base renders through the user's
// pictures; the prefix's user locale is English (United States).
TEST(WindowsLocalePictures, StartupInstallsTheUserPictures)
{
    EXPECT_EQ(userLocalePicture(LOCALE_STIMEFORMAT), "h:mm:ss tt");
    EXPECT_EQ(userLocalePicture(LOCALE_SSHORTDATE), "M/d/yyyy");
    LoadLocaleFormats();
    EXPECT_EQ(TimeRendering(-0.125), "3:00:00 AM");
    EXPECT_EQ(DateRendering(45366.75), "3/15/2024");
    EXPECT_EQ(DateRendering(0.0), "12/30/1899"); // before 1601: the fallback pattern
    // An idle time of 2 min 5 s is no time of day: the pictures leave it alone.
    EXPECT_EQ(TimeRendering(125.0 / 86400.0), "12:02:05 AM");
    EXPECT_EQ(DurationRendering(125.0 / 86400.0), "00:02:05");
    setLocaleFormats("%H:%M:%S", "%m/%d/%y");
}

// wine answers with its own facts; they must at least be the kind Windows gives.
TEST(WindowsSystemSource, AnswersLikeWindows)
{
    WindowsSystemSource source;
    MemoryStatus memory;
    source.globalMemoryStatus(memory);
    EXPECT_GT(memory.dwTotalPhys, 0u);
    EXPECT_LE(memory.dwAvailPhys, memory.dwTotalPhys);
    // A 32-bit program run through QEMU's user-mode emulator on a machine of
    // more than 4 GiB is handed a total wrapped to 32 bits, and Windows'
    // load figure from it is garbage; that is the emulator, not the call.
    // The exact bytes of a load are tested over a fixed system source.
    if constexpr (sizeof(void *) == 8) {
        EXPECT_LE(memory.dwMemoryLoad, 100u);
    }

    OsVersionInfo version;
    ASSERT_NE(source.getVersionEx(version), 0);
    EXPECT_GE(version.dwMajorVersion, 6u);
    EXPECT_EQ(version.dwPlatformId, VER_PLATFORM_WIN32_NT);

    char name[40] = {};
    uint32_t size = sizeof name;
    ASSERT_NE(source.getUserName(name, &size), 0);
    EXPECT_GT(std::strlen(name), 0u);
    EXPECT_EQ(size, std::strlen(name) + 1);
    char tiny[1] = {};
    uint32_t tinySize = 1;
    EXPECT_EQ(source.getUserName(tiny, &tinySize), 0);

    SystemInfo processor;
    source.getSystemInfo(processor);
#ifdef _WIN64
    EXPECT_EQ(processor.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
#else
    EXPECT_EQ(processor.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
#endif
    EXPECT_GT(source.tickCount64(), 0u);
    std::printf("wine: Windows %lu.%lu build %lu, user %s, %lu bytes\n",
                (unsigned long)version.dwMajorVersion, (unsigned long)version.dwMinorVersion,
                (unsigned long)version.dwBuildNumber, name, (unsigned long)memory.dwTotalPhys);
}

void setValue(HKEY key, const char *name, DWORD type, const void *data, DWORD size)
{
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE *>(data), size),
              ERROR_SUCCESS);
}

TEST(WindowsRegistry, ReadsTextValuesAsStoredAndRefusesOtherTypes)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tavrin\\Test", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    setValue(key, "Plain", REG_SZ, "Harbour Office", 15);
    setValue(key, "Expand", REG_EXPAND_SZ, "%WINDIR%\\x", 11);
    setValue(key, "TwoTexts", REG_SZ, "first\0second", 13);
    setValue(key, "Unended", REG_SZ, "abc", 3);
    setValue(key, "Empty", REG_SZ, "", 0);
    const DWORD number = 7;
    setValue(key, "Number", REG_DWORD, &number, sizeof number);
    RegCloseKey(key);

    WindowsSystemSource source;
    ASSERT_EQ(source.openLocalMachineKey("Software\\Tavrin\\Missing"), nullptr);
    const auto opened = source.openLocalMachineKey("Software\\Tavrin\\Test");
    ASSERT_NE(opened, nullptr);
    const struct
    {
        const char *value;
        const char *text;
    } cases[] = {{"Plain", "Harbour Office"}, {"Expand", "%WINDIR%\\x"}, {"TwoTexts", "first"},
                 {"Unended", "abc"},          {"Empty", ""},             {"Absent", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(opened->readString(c.value), c.text) << c.value;
    EXPECT_THROW(opened->readString("Number"), RegistryError);
}

// The probe over the real source reads the registration the prefix holds.
TEST(WindowsRegistry, ProbeReadsTheRegistration)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    setValue(key, "RegisteredOwner", REG_SZ, "Ada Tester", 11);
    setValue(key, "RegisteredOrganization", REG_SZ, "Tavrin Test Lab", 16);
    setValue(key, "ProductID", REG_SZ, "55041-000-0000000-00000", 24);
    RegCloseKey(key);

    WindowsSystemSource source;
    const TSysInfo32 probe(source, nullptr);
    EXPECT_EQ(probe.OSPlatform().str(), "Windows NT");
    EXPECT_EQ(probe.RegisteredOwner().str(), "Ada Tester");
    EXPECT_EQ(probe.RegisteredOrganization().str(), "Tavrin Test Lab");
    EXPECT_EQ(probe.ProductID().str(), "55041-000-0000000-00000");
    EXPECT_FALSE(probe.LoginUserName().str().empty());
}

} // namespace
