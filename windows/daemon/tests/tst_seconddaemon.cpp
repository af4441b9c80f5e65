// Two Tavrind.exe windows on one machine, as two logons without the service
// start them from the Startup folder: the first announces and shows its
// window; the second ends at once with status 0, never showing a window or
// a box, and leaves the first running. Run in a network namespace of its own
// (run-in-netns.sh: loopback only, host name tvwinhost).
#include "windowdriver.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// The daemon beside this test program: windows/daemon/Tavrind.exe.
std::wstring tavrindPath()
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self);
    return path.substr(0, path.find_last_of(L'\\') + 1) + L"Tavrind.exe";
}

struct Shown
{
    DWORD process;
    HWND window = nullptr; // the last one found
    int windows = 0;       // top-level windows of the process that are shown
};

BOOL CALLBACK findShown(HWND window, LPARAM parameter)
{
    auto *shown = reinterpret_cast<Shown *>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == shown->process && IsWindowVisible(window)) {
        ++shown->windows;
        shown->window = window;
    }
    return TRUE;
}

Shown shownBy(DWORD process)
{
    Shown shown{process};
    EnumWindows(findShown, reinterpret_cast<LPARAM>(&shown));
    return shown;
}

PROCESS_INFORMATION start()
{
    std::wstring line = L"\"" + tavrindPath() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        ADD_FAILURE() << "CreateProcess: " << GetLastError();
    return process;
}

void end(PROCESS_INFORMATION &process, HWND window)
{
    if (window)
        PostMessageW(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

TEST(SecondDaemon, EndsQuietlyWhileTheFirstRuns)
{
    PROCESS_INFORMATION first = start();
    ASSERT_TRUE(first.hProcess);
    Shown firstShown{first.dwProcessId};
    // Bounded: the emulated program's start takes some seconds.
    for (int i = 0; i < 400 && !firstShown.window; ++i) {
        if (WaitForSingleObject(first.hProcess, 100) == WAIT_OBJECT_0)
            break;
        firstShown = shownBy(first.dwProcessId);
    }
    ASSERT_TRUE(firstShown.window) << "the first daemon showed no window";
    EXPECT_EQ(firstShown.windows, 1) << "the first daemon's window alone";
    savePicture(firstShown.window, "second-daemon-first-window");

    PROCESS_INFORMATION second = start();
    int secondWindows = 0;
    for (int i = 0; i < 400; ++i) {
        if (WaitForSingleObject(second.hProcess, 100) == WAIT_OBJECT_0)
            break;
        const Shown shown = shownBy(second.dwProcessId);
        if (shown.window) {
            secondWindows = shown.windows;
            savePicture(shown.window, "second-daemon-shown");
            PostMessageW(shown.window, WM_COMMAND, IDOK, 0);
            PostMessageW(shown.window, WM_CLOSE, 0, 0);
            break;
        }
    }
    EXPECT_EQ(secondWindows, 0) << "the second daemon showed a window or a box";
    EXPECT_EQ(WaitForSingleObject(second.hProcess, 20000), DWORD(WAIT_OBJECT_0)) << "the second daemon did not end";
    DWORD secondExit = 99;
    GetExitCodeProcess(second.hProcess, &secondExit);
    EXPECT_EQ(secondExit, 0u);
    EXPECT_EQ(WaitForSingleObject(first.hProcess, 0), DWORD(WAIT_TIMEOUT)) << "the first daemon ended";
    end(second, nullptr);
    end(first, firstShown.window);
}

} // namespace
