#pragma once

#include "platformerror.h"
#include "systemsource.h"

#include <cstring>
#include <map>
#include <optional>

// A SystemSource that answers with the values a test sets.
class FixedSystemSource : public SystemSource
{
public:
    MemoryStatus memory;
    std::optional<OsVersionInfo> version;           // nullopt: the call fails
    std::optional<std::string> userName = "alice";  // nullopt: the call fails
    SystemInfo system;
    // Keys by path; each value is its text, or nullopt for a value of a
    // type that is not a string.
    std::map<std::string, std::map<std::string, std::optional<std::string>>> registry;
    uint64_t ticks = 0;

    std::string openedKey; // the path of the last open attempt

    void globalMemoryStatus(MemoryStatus &status) override { status = memory; }

    int getVersionEx(OsVersionInfo &info) override
    {
        if (!version)
            return 0;
        info = *version;
        return 1;
    }

    int getUserName(char *buffer, uint32_t *size) override
    {
        if (!userName || userName->size() + 1 > *size)
            return 0;
        std::memcpy(buffer, userName->c_str(), userName->size() + 1);
        *size = uint32_t(userName->size() + 1);
        return 1;
    }

    void getSystemInfo(SystemInfo &info) override { info = system; }

    std::unique_ptr<RegistryKey> openLocalMachineKey(const std::string &path) override
    {
        openedKey = path;
        const auto key = registry.find(path);
        if (key == registry.end())
            return nullptr;
        return std::make_unique<Key>(key->second);
    }

    uint64_t tickCount64() override { return ticks; }

private:
    class Key : public RegistryKey
    {
    public:
        explicit Key(const std::map<std::string, std::optional<std::string>> &values) : m_values(values) {}
        std::string readString(const std::string &name) override
        {
            const auto value = m_values.find(name);
            if (value == m_values.end())
                return {};
            if (!value->second)
                throw RegistryError("Invalid data type for '" + name + "'");
            return *value->second;
        }

    private:
        std::map<std::string, std::optional<std::string>> m_values;
    };
};
