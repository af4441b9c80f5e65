#pragma once

#include "systemsource.h"
#include "tstring50.h"

#include <QObject>
#include <QString>

#include <cstdint>

// Facts about the machine and the user, collected once when the component is
// created and read-only afterwards: writing a property is accepted and changes
// nothing. A failed probe step leaves its properties empty or 0 and reports
// nothing.
//
// The properties are declared in the order of their fields; the C++ getters
// are what the daemon uses, the Q_PROPERTYs are what a stored design or
// setProperty() sees.
class TSysInfo32 : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString LoginUserName READ loginUserNameText WRITE setText)
    Q_PROPERTY(uint MemoryAvailPhys READ MemoryAvailPhys WRITE setNumber)
    Q_PROPERTY(uint MemoryAvailVirtual READ MemoryAvailVirtual WRITE setNumber)
    Q_PROPERTY(uint MemoryTotalPhys READ MemoryTotalPhys WRITE setNumber)
    Q_PROPERTY(uint MemoryTotalVirtual READ MemoryTotalVirtual WRITE setNumber)
    Q_PROPERTY(QString OSBuild READ osBuildText WRITE setText)
    Q_PROPERTY(QString OSPlatform READ osPlatformText WRITE setText)
    Q_PROPERTY(QString OSVersion READ osVersionText WRITE setText)
    Q_PROPERTY(QString ProcessorType READ processorTypeText WRITE setText)
    Q_PROPERTY(QString ProcessorLevel READ processorLevelText WRITE setText)
    Q_PROPERTY(QString ProductID READ productIDText WRITE setText)
    Q_PROPERTY(QString RegisteredOrganization READ registeredOrganizationText WRITE setText)
    Q_PROPERTY(QString RegisteredOwner READ registeredOwnerText WRITE setText)

public:
    // Probes at once (ProbeAll); `source` is only used during construction.
    TSysInfo32(SystemSource &source, QObject *owner = nullptr);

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

    // Registry paths, counted from HKEY_LOCAL_MACHINE (hence the backslash).
    static constexpr const char *NtKeyPath = "\\Software\\Microsoft\\Windows NT\\CurrentVersion";
    static constexpr const char *WindowsKeyPath = "\\Software\\Microsoft\\Windows\\CurrentVersion";

private:
    // The probe runs once, from the constructor; nothing runs it again.
    void ProbeAll(SystemSource &source);
    void ProbeMemory(SystemSource &source);
    void ProbeVersion(SystemSource &source);
    void ProbeUserName(SystemSource &source);
    void ProbeProcessor(SystemSource &source);
    // Reads OSPlatform: ProbeVersion must have run before.
    void ProbeRegistry(SystemSource &source);

    // The two write operations behind every property: accepted, and empty, so
    // the values stay those the probe found.
    void setText(const QString &) {}
    void setNumber(uint) {}

    static QString text(const TString50 &value) { return QString::fromLocal8Bit(value.str()); }
    QString loginUserNameText() const { return text(m_loginUserName); }
    QString osBuildText() const { return text(m_osBuild); }
    QString osPlatformText() const { return text(m_osPlatform); }
    QString osVersionText() const { return text(m_osVersion); }
    QString processorTypeText() const { return text(m_processorType); }
    QString processorLevelText() const { return text(m_processorLevel); }
    QString productIDText() const { return text(m_productID); }
    QString registeredOrganizationText() const { return text(m_registeredOrganization); }
    QString registeredOwnerText() const { return text(m_registeredOwner); }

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
