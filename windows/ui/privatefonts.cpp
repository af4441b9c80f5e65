/*
 * Registers font files from the program's own folder for this process and counts those that
 * loaded.
 */
#include "privatefonts.h"

#include <windows.h>

#include <string>

int loadFontsBesideProgram(std::initializer_list<const wchar_t *> files)
{
    wchar_t self[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    // A result of MAX_PATH means the path was cut off.
    if (length == 0 || length == MAX_PATH)
        return 0;
    std::wstring folder(self, length);
    folder.resize(folder.find_last_of(L'\\') + 1);
    int loaded = 0;
    for (const wchar_t *file : files) {
        if (AddFontResourceExW((folder + file).c_str(), FR_PRIVATE, nullptr) > 0)
            ++loaded;
    }
    return loaded;
}
