#pragma once

#include "systemsource.h"
#include "tstring50.h"

#include "tcomponent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Facts about the machine and the user, collected once when the component is
// created and read-only afterwards: writing a property is accepted and changes
// nothing. A failed probe step leaves its properties empty or 0 and reports
// nothing.
//
// The properties are declared in the order of their fields. The getters are
// what the daemon uses; property() and setProperty() are what a stored design
// sees, by name.
class TSysInfo32 : public TComponent
{
public:
    using PropertyValue = std::variant<std::string, uint32_t>;

    // Probes at once (ProbeAll); `source` is only used during construction.
    explicit TSysInfo32(SystemSource &source, TComponent *owner = nullptr);

    const TString50 &LoginUserName() const { return m_loginUserName; }
    uint32_t MemoryAvailPhys() const { return m_memoryAvailPhys; }
    uint32_t MemoryAvailVirtual() const { return m_memoryAvailVirtual; }
    uint32_t MemoryTotalPhys() const { return m_memoryTotalPhys; }
    uint32_t MemoryTotalVirtual() const { return m_memoryTotalVirtual; }
    const TString50 &OSBuild() const { return m_osBuild; }
    const TString50 &OSPlatform() const { return m_osPlatform; }
    const TString50 &OSVersion() const { return m_osVersion; }
    const TString50 &ProcessorType() const { return m_processorType; }
    const TString50 &ProcessorLevel() const { return m_processorLevel; }
    const TString50 &ProductID() const { return m_productID; }
    const TString50 &RegisteredOrganization() const { return m_registeredOrganization; }
    const TString50 &RegisteredOwner() const { return m_registeredOwner; }

    // The thirteen property names, in declaration order.
    static std::vector<std::string> PropertyNames();
    // The value of a property by name; nullopt for a name it does not have.
    std::optional<PropertyValue> property(const std::string &name) const;
    // Accepted for every property of the right type (true) and changes
    // nothing: the two write operations behind the properties are empty.
    bool setProperty(const std::string &name, const PropertyValue &value);

    // Registry paths, counted from HKEY_LOCAL_MACHINE (hence the backslash).
    static constexpr const char *NtKeyPath = "\\Software\\Microsoft\\Windows NT\\CurrentVersion";
    static constexpr const char *WindowsKeyPath = "\\Software\\Microsoft\\Windows\\CurrentVersion";

    // The user name as the probe takes it (a 40-character buffer, NUL
    // included); empty when the system gives none or the name does not fit.
    static TString50 UserNameOf(SystemSource &source);

private:
    // The probe runs once, from the constructor; nothing runs it again.
    void ProbeAll(SystemSource &source);
    void ProbeMemory(SystemSource &source);
    void ProbeVersion(SystemSource &source);
    void ProbeUserName(SystemSource &source);
    void ProbeProcessor(SystemSource &source);
    // Reads OSPlatform: ProbeVersion must have run before.
    void ProbeRegistry(SystemSource &source);

    void setText(const TString50 &) {}
    void setNumber(uint32_t) {}

    TString50 m_loginUserName;
    uint32_t m_memoryAvailPhys = 0;
    uint32_t m_memoryAvailVirtual = 0;
    uint32_t m_memoryTotalPhys = 0;
    uint32_t m_memoryTotalVirtual = 0;
    TString50 m_osBuild;
    TString50 m_osPlatform;
    TString50 m_osVersion;
    TString50 m_processorType;
    TString50 m_processorLevel;
    TString50 m_productID;
    TString50 m_registeredOrganization;
    TString50 m_registeredOwner;
};
