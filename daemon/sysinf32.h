#pragma once

#include "systemsource.h"
#include "tstring50.h"

#include <QObject>

#include <cstdint>

// Facts about the machine and the user, collected once when the component is
// created and read-only afterwards: writing a property is accepted and changes
// nothing. A failed probe step leaves its properties empty or 0 and reports
// nothing.
class TSysInfo32 : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString LoginUserName READ loginUserNameText WRITE setText)
    // ... one Q_PROPERTY per value, all writing through the empty setters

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

    // (helper fills in the rest: the empty write operations, the Q_PROPERTY
    // read adapters, and the five probe steps)

private:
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
