/*
 * Implements RegistryKey over an HKEY that it takes over from its creator.
 */
#pragma once

#include "systemsource.h"

#include <windows.h>

// An open registry key, closed with the object.
class RegistryKeyHandle : public RegistryKey
{
public:
    explicit RegistryKeyHandle(HKEY key) : m_key(key) {}
    ~RegistryKeyHandle() override { RegCloseKey(m_key); }
    // A copy would close the same key a second time.
    RegistryKeyHandle(const RegistryKeyHandle &) = delete;
    RegistryKeyHandle &operator=(const RegistryKeyHandle &) = delete;

    std::string readString(const std::string &valueName) override;

private:
    HKEY m_key;
};
