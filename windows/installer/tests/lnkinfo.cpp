// Prints what a shortcut (.lnk) starts and where, one "key=value" line each,
// as the shell itself reads it:
//   lnkinfo.exe C:\path\to\shortcut.lnk
//   target=C:\Program Files\Tavrin\Tavrin.exe
//   workdir=C:\ProgramData\Tavrin\spool
//   arguments=...   (only when the shortcut has any)
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        std::fwprintf(stderr, L"usage: lnkinfo.exe SHORTCUT.lnk\n");
        return 2;
    }
    if (FAILED(CoInitialize(nullptr)))
        return 1;
    int status = 1;
    IShellLinkW *link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void **>(&link)))) {
        IPersistFile *file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))) {
            if (SUCCEEDED(file->Load(argv[1], STGM_READ))) {
                wchar_t target[MAX_PATH] = {};
                wchar_t workdir[MAX_PATH] = {};
                wchar_t arguments[INFOTIPSIZE] = {};
                link->GetPath(target, MAX_PATH, nullptr, 0);
                link->GetWorkingDirectory(workdir, MAX_PATH);
                link->GetArguments(arguments, INFOTIPSIZE);
                std::wprintf(L"target=%ls\nworkdir=%ls\n", target, workdir);
                if (arguments[0])
                    std::wprintf(L"arguments=%ls\n", arguments);
                status = 0;
            }
            file->Release();
        }
        link->Release();
    }
    CoUninitialize();
    return status;
}
