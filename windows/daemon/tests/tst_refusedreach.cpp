// Tavrind.exe itself, started as a user would start it with a reach it
// cannot read: one box with the report, and once it is dismissed the program
// ends with ERROR_BAD_ARGUMENTS, its window never shown. A reach that cannot
// be planned on this address only is no refusal: the daemon starts without
// a box. Run in a network namespace of its own (run-in-netns.sh: loopback
// only, host name tvwinhost at 127.0.1.1, an address no interface holds).
#include "rwhodres.h"
#include "windowdriver.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The daemon beside this test program: windows/daemon/Tavrind.exe.
std::wstring tavrindPath()
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self);
    return path.substr(0, path.find_last_of(L'\\') + 1) + L"Tavrind.exe";
}

struct Found
{
    DWORD process;
    HWND box = nullptr;
    HWND daemon = nullptr; // the daemon window, a dialog too
    int windows = 0;       // top-level windows of the process that are shown
};

BOOL CALLBACK findBox(HWND window, LPARAM parameter)
{
    auto *found = reinterpret_cast<Found *>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != found->process || !IsWindowVisible(window))
        return TRUE;
    ++found->windows;
    char type[16] = {};
    GetClassNameA(window, type, sizeof type);
    if (GetDlgItem(window, IDC_STATUSLABEL))
        found->daemon = window;
    else if (std::string(type) == "#32770")
        found->box = window;
    return TRUE;
}

struct Outcome
{
    std::string caption;
    std::string text;
    int shownWindows = 0;
    DWORD exitCode = 0;
};

// Starts Tavrind.exe with `arguments`, reads the box it shows, presses OK
// and waits for the program's end.
Outcome runRefused(const std::wstring &arguments, const std::string &picture)
{
    Outcome outcome;
    std::wstring line = L"\"" + tavrindPath() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "CreateProcess: " << GetLastError();
        return outcome;
    }
    Found found{process.dwProcessId};
    // Bounded: the emulated program's start takes some seconds.
    for (int i = 0; i < 1200 && !found.box; ++i) {
        if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0)
            break;
        found = Found{process.dwProcessId};
        EnumWindows(findBox, reinterpret_cast<LPARAM>(&found));
    }
    if (found.box) {
        char text[2048] = {};
        GetWindowTextA(found.box, text, sizeof text);
        outcome.caption = text;
        GetDlgItemTextA(found.box, 0xFFFF, text, sizeof text); // the box's message
        outcome.text = text;
        outcome.shownWindows = found.windows;
        savePicture(found.box, picture);
        PostMessageW(found.box, WM_COMMAND, IDOK, 0);
    }
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "Tavrind.exe did not end";
        TerminateProcess(process.hProcess, 99);
    }
    GetExitCodeProcess(process.hProcess, &outcome.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return outcome;
}

TEST(RefusedReach, OneBoxWithTheReportThenTheProgramEnds)
{
    const std::string allowed = "/24, broadcast, multicast, multicast:T (T from 1 to 32), A.B.C.D/N (N from 24 to "
                                "32), A.B.C.D, from:A.B.C.D/N (N from 8 to 32)";
    const struct
    {
        const wchar_t *arguments;
        const char *picture;
        std::string text;
    } cases[] = {
        {L"/reach=brodcast", "refused-unknown-item",
         "reach item \"brodcast\" is not known; allowed, joined by commas: " + allowed + "."},
        // Refused though no interface holds the own address yet.
        {L"--reach=broadcast,everywhere", "refused-unknown-beside-broadcast",
         "reach item \"everywhere\" is not known; allowed, joined by commas: " + allowed + "."},
        {L"/REACH=10.0.0.0/24,10.0.1.0/24,10.0.2.0/24,10.0.3.0/24,10.0.4.0/24", "refused-too-many",
         "reach item \"10.0.4.0/24\" brings the unicast targets to more than 1024; allowed: at most 1024 in "
         "all."},
        {L"/reach", "refused-no-list", "/reach needs its list: /reach=LIST."},
    };
    for (const auto &c : cases) {
        const Outcome outcome = runRefused(c.arguments, c.picture);
        EXPECT_EQ(outcome.caption, "Tavrind") << c.picture;
        EXPECT_EQ(outcome.text, c.text) << c.picture;
        EXPECT_EQ(outcome.shownWindows, 1) << c.picture << ": the box alone, no daemon window";
        EXPECT_EQ(outcome.exitCode, DWORD(ERROR_BAD_ARGUMENTS)) << c.picture;
    }
}

// Started with broadcast or multicast while no interface holds its address
// (a machine whose network is not there yet), the daemon comes up as usual:
// no box, its window shown, its own record written, and the cause one line
// on standard error. It runs until it is closed, and then ends without a
// failure.
TEST(RefusedReach, AReachThatCannotBePlannedOnThisAddressStartsWithoutABox)
{
    const std::string onlyWhen = "; allowed only when the host name resolves to an address of one of this "
                                 "machine's interfaces; nothing is announced until it can be planned";
    const struct
    {
        const wchar_t *arguments;
        std::string line;
    } cases[] = {
        {L"--reach=broadcast",
         "Tavrind: reach item \"broadcast\": no interface holds the own address (127.0.1.1)" + onlyWhen},
        {L"/reach=multicast:2,127.0.0.9",
         "Tavrind: reach item \"multicast:2\": no interface holds the own address (127.0.1.1)" + onlyWhen},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        const std::filesystem::path spool =
            std::filesystem::path(temp) / ("tavrind-waits-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::remove_all(spool);
        std::filesystem::create_directories(spool);
        const std::filesystem::path errors = spool / "errors.txt";
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        const HANDLE errorFile = CreateFileW(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(errorFile, INVALID_HANDLE_VALUE);

        std::wstring line = L"\"" + tavrindPath() + L"\" " + c.arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = errorFile;
        startup.hStdError = errorFile;
        PROCESS_INFORMATION process{};
        const std::wstring directory = spool.wstring();
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, directory.c_str(),
                                   &startup, &process))
            << GetLastError();
        CloseHandle(errorFile);

        // Bounded: the emulated program's start takes some seconds.
        Found found{process.dwProcessId};
        const std::filesystem::path own = spool / "whod.tvwinhost";
        for (int i = 0; i < 1200 && !(found.windows > 0 && std::filesystem::exists(own)); ++i) {
            if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0)
                break;
            found = Found{process.dwProcessId};
            EnumWindows(findBox, reinterpret_cast<LPARAM>(&found));
        }
        // A moment more, for a box that would follow the window.
        const bool ended = WaitForSingleObject(process.hProcess, 2000) == WAIT_OBJECT_0;
        EXPECT_FALSE(ended) << "the daemon ended";
        found = Found{process.dwProcessId};
        EnumWindows(findBox, reinterpret_cast<LPARAM>(&found));
        EXPECT_EQ(found.box, nullptr) << "a box is shown";
        EXPECT_EQ(found.windows, 1) << "the daemon window alone";
        ASSERT_NE(found.daemon, nullptr);
        EXPECT_EQ(textOf(GetDlgItem(found.daemon, IDC_STATUSLABEL)), "Status: server started.");
        EXPECT_TRUE(std::filesystem::exists(own));

        // Closed as a user closes it.
        PostMessageW(found.daemon, WM_SYSCOMMAND, SC_CLOSE, 0);
        if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "Tavrind.exe did not end";
            TerminateProcess(process.hProcess, 99);
            WaitForSingleObject(process.hProcess, 10000);
        }
        DWORD exitCode = 99;
        GetExitCodeProcess(process.hProcess, &exitCode);
        EXPECT_EQ(exitCode, 0u);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);

        std::vector<std::string> lines;
        std::istringstream text([&] {
            std::ifstream in(errors, std::ios::binary);
            std::stringstream all;
            all << in.rdbuf();
            return all.str();
        }());
        for (std::string each; std::getline(text, each);) {
            if (!each.empty() && each.back() == '\r')
                each.pop_back();
            if (each.rfind("Tavrind: ", 0) == 0)
                lines.push_back(each);
        }
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        std::error_code ignored;
        std::filesystem::remove_all(spool, ignored);
    }
}

} // namespace
