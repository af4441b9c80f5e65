// Stands in for a system tool (icacls.exe, netsh.exe) in a test's wine
// prefix, where wine's own is a stub that shows nothing of what it was
// asked: appends its command line, as the installer passed it, as one line
// to C:\tool-calls.txt, and succeeds. A copy outside the system folder (one
// planted beside an installer, as in Downloads) says so at the line's start:
// "planted ".
#include <windows.h>

#include <string>

namespace {

std::wstring folderOf(const std::wstring &path)
{
    return path.substr(0, path.find_last_of(L'\\'));
}

bool inSystemFolder()
{
    wchar_t self[MAX_PATH] = {};
    wchar_t system[MAX_PATH] = {};
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH) || !GetSystemDirectoryW(system, MAX_PATH))
        return false;
    return CompareStringOrdinal(folderOf(self).c_str(), -1, system, -1, TRUE) == CSTR_EQUAL;
}

} // namespace

int wmain()
{
    const std::wstring line = (inSystemFolder() ? L"" : L"planted ") + std::wstring(GetCommandLineW());
    const int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return 1;
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, text.data(), size, nullptr, nullptr);
    text.back() = '\n';
    HANDLE file = CreateFileW(L"C:\\tool-calls.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == text.size() ? 0 : 1;
}
