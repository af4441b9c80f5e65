#include "registrykeyhandle.h"

#include "win32error.h"

#include <algorithm>
#include <vector>

std::string RegistryKeyHandle::readString(const std::string &valueName)
{
    DWORD type = 0;
    DWORD size = 0;
    LONG result = RegQueryValueExA(m_key, valueName.c_str(), nullptr, &type, nullptr, &size);
    if (result == ERROR_FILE_NOT_FOUND || (result == ERROR_SUCCESS && size == 0))
        return {};
    // The value may grow between the two calls; ask again until it fits.
    std::vector<char> data;
    while (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) {
        data.assign(std::size_t(size) + 1, '\0');
        result = RegQueryValueExA(m_key, valueName.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE *>(data.data()), &size);
        if (result == ERROR_SUCCESS)
            break;
    }
    if (result == ERROR_FILE_NOT_FOUND)
        return {};
    if (result != ERROR_SUCCESS)
        throw RegistryError("Failed to get data for '" + valueName + "': " + win32ErrorText(DWORD(result)),
                            int(result));
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw RegistryError("Invalid data type for '" + valueName + "'");
    // Stored text may lack its NUL or carry bytes after it: the text ends at
    // the first NUL or at the stored size. REG_EXPAND_SZ is taken as stored.
    return std::string(data.data(), std::find(data.data(), data.data() + size, '\0'));
}
