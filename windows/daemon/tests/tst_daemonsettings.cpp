// Where Tavrind.exe takes its reach from: the command line of the window
// program, and the service's Parameters key in the registry.
#include "daemoncommandline.h"
#include "recordedreach.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

namespace {

// Checks two ways a reach arrives as text. The command-line test feeds a table of lines to
// readDaemonCommandLine and compares the whole result each time. The registry tests write a Reach
// value through the fixture's helpers and read it back with readRecordedReach, expecting either
// the text unchanged or a refusal with no reach. They share one fixed key, which the fixture
// removes after each test.
struct CommandLineCase
{
    const wchar_t *line;
    bool service;
    // Empty when no list was given, but an empty string for "/reach=": the two results must stay
    // distinct.
    std::optional<std::string> reach;
    // Repeats the switch as typed, so "--REACH broadcast" is answered with --REACH=LIST. Unknown
    // switches such as /reaches are passed over and leave this empty.
    std::string refused;
};

TEST(DaemonCommandLine, ReadsTheServiceSwitchAndTheReach)
{
    const CommandLineCase cases[] = {
        {L"", false, std::nullopt, ""},
        {L"   ", false, std::nullopt, ""},
        {L"/service", true, std::nullopt, ""},
        {L"  /SERVICE  ", true, std::nullopt, ""},
        {L"/Service /reach=broadcast", true, "broadcast", ""},
        {L"/reach=broadcast /service", false, "broadcast", ""}, // /service only first
        {L"/reach=broadcast,10.20.5.0/24", false, "broadcast,10.20.5.0/24", ""},
        {L"--reach=multicast:2,from:10.20.8.0/22", false, "multicast:2,from:10.20.8.0/22", ""},
        {L"/REACH=Broadcast", false, "Broadcast", ""}, // the switch in any case, the list as given
        {L"\t--Reach=10.20.5.7\t", false, "10.20.5.7", ""},
        {L"\"/reach=broadcast, 10.20.5.7\"", false, "broadcast, 10.20.5.7", ""},
        {L"/reach=\"broadcast, 10.20.5.7\"", false, "broadcast, 10.20.5.7", ""},
        {L"/reach=", false, "", ""},
        {L"/reach=broadcast /reach=multicast", false, "multicast", ""}, // the last counts
        {L"/reach", false, std::nullopt, "/reach needs its list: /reach=LIST"},
        {L"--REACH broadcast", false, std::nullopt, "--REACH needs its list: --REACH=LIST"},
        {L"/reaches=broadcast", false, std::nullopt, ""},
        {L"-reach=broadcast", false, std::nullopt, ""},
        {L"/service=1", false, std::nullopt, ""},
        {L"/services", false, std::nullopt, ""},
    };
    for (const CommandLineCase &c : cases) {
        const DaemonCommandLine read = readDaemonCommandLine(c.line);
        const std::wstring line(c.line);
        // Narrowed character by character, which is enough only while the cases are plain ASCII.
        const std::string shown(line.begin(), line.end());
        EXPECT_EQ(read.service, c.service) << shown;
        EXPECT_EQ(read.reach, c.reach) << shown;
        EXPECT_EQ(read.refused, c.refused) << shown;
    }
}

// A key of the test's own under HKEY_CURRENT_USER stands for the service's
// Parameters key, which only an administrator could write.
class RecordedReachValue : public ::testing::Test
{
protected:
    static constexpr const wchar_t *Path = L"Software\\TavrinTest\\Parameters";
    // Used only in the report text, so it has to spell out the same key as Path.
    const std::string Name = "HKEY_CURRENT_USER\\Software\\TavrinTest\\Parameters";

    // Deletes the parent, and Parameters with it, because the test for a missing key needs to
    // start without one.
    ~RecordedReachValue() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TavrinTest"); }

    void set(DWORD type, const void *data, DWORD size)
    {
        // Creates the key if it is missing. A failure here leaves only this helper, and the
        // calling test goes on.
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, Path, L"Reach", type, data, size), ERROR_SUCCESS);
    }
    // The size is in bytes and counts the terminating null, so an empty text is stored as 2 bytes.
    void setText(const std::wstring &text)
    {
        set(REG_SZ, text.c_str(), DWORD((text.size() + 1) * sizeof(wchar_t)));
    }
    RecordedReach read() const { return readRecordedReach(HKEY_CURRENT_USER, Path, Name); }
};

TEST_F(RecordedReachValue, NoKeyOrNoValueIsTheDefaultReach)
{
    RecordedReach got = read();
    EXPECT_EQ(got.reach, std::nullopt);
    EXPECT_EQ(got.refused, "");
    // Now the key exists but holds no Reach. The 8 bytes are three characters and the null, two
    // bytes each.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, Path, L"SpoolDirectory", REG_SZ, L"C:\\", 8), ERROR_SUCCESS);
    got = read();
    EXPECT_EQ(got.reach, std::nullopt);
    EXPECT_EQ(got.refused, "");
}

TEST_F(RecordedReachValue, AStringIsReadWhole)
{
    // The last text has 3018 characters, so a short fixed buffer would cut it.
    for (const std::wstring &text : {std::wstring(L"broadcast,10.20.5.0/24"), std::wstring(L""),
                                     std::wstring(L"from:10.20.8.0/22,") + std::wstring(3000, L'x')}) {
        setText(text);
        const RecordedReach got = read();
        EXPECT_EQ(got.reach, std::string(text.begin(), text.end()));
        EXPECT_EQ(got.refused, "");
    }
}

TEST_F(RecordedReachValue, AValueOfAnotherTypeIsRefused)
{
    const DWORD number = 24;
    set(REG_DWORD, &number, sizeof number);
    RecordedReach got = read();
    EXPECT_EQ(got.reach, std::nullopt);
    EXPECT_EQ(got.refused, "The value Reach in HKEY_CURRENT_USER\\Software\\TavrinTest\\Parameters is "
                           "not a string (REG_SZ)");
    // The literal's own null follows the written one, giving the double null that ends a
    // REG_MULTI_SZ list.
    const wchar_t list[] = L"broadcast\0multicast\0";
    set(REG_MULTI_SZ, list, sizeof list);
    got = read();
    EXPECT_EQ(got.reach, std::nullopt);
    EXPECT_EQ(got.refused, "The value Reach in HKEY_CURRENT_USER\\Software\\TavrinTest\\Parameters is "
                           "not a string (REG_SZ)");
}

} // namespace
