/*
 * Gathers facts about memory, system version, user, processor and registration from a SystemSource
 * in one pass during construction, then answers for them by name. A step that gets nothing usable
 * leaves its fields at their defaults. The registry step chooses its key by the platform text the
 * version step stored, so those two cannot trade places. Writing by name uses the same lookup as
 * reading, to decide whether name and type fit, before the value goes to an empty setter.
 */
#include "sysinf32.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

// The size of the version block the call was designed around.
constexpr uint32_t VersionInfoSize = 148;

// The name buffer counts its NUL, so names of up to 39 characters fit.
constexpr uint32_t UserNameBufferSize = 40;

// An unknown id gives nullptr, so that ProbeVersion() can leave the platform empty and still store
// version and build.
const char *platformName(uint32_t platformId)
{
    switch (platformId) {
    case VER_PLATFORM_WIN32s:
        return "Windows 3.x with Win32s";
    case VER_PLATFORM_WIN32_WINDOWS:
        return "Windows 95";
    case VER_PLATFORM_WIN32_NT:
        return "Windows NT";
    default:
        return nullptr;
    }
}

struct ProcessorNames
{
    // Null marks a processor that was not recognised; ProbeProcessor() then stores neither text.
    const char *type = nullptr;
    std::string level;
};

// Only the architecture and the processor type decide; the processor level
// field is deliberately not read.
ProcessorNames processorNames(const SystemInfo &info)
{
    // Used as the level outside the Intel branch: an Alpha with type 21064 gets the level "21064".
    const std::string typeNumber = std::to_string(info.dwProcessorType);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_INTEL:
        switch (info.dwProcessorType) {
        case PROCESSOR_INTEL_386:
            return {"Intel/Cyrix/AMD", "80386"};
        case PROCESSOR_INTEL_486:
            return {"Intel/Cyrix/AMD", "80486"};
        case PROCESSOR_INTEL_PENTIUM:
            return {"Intel", "Pentium"};
        default:
            // An unlisted Intel type is not turned into digits as for MIPS, Alpha and PPC; type
            // and level both stay empty.
            return {};
        }
    case PROCESSOR_ARCHITECTURE_MIPS:
        return {"MIPS", typeNumber};
    case PROCESSOR_ARCHITECTURE_ALPHA:
        return {"Alpha", typeNumber};
    case PROCESSOR_ARCHITECTURE_PPC:
        return {"PPC", typeNumber};
    default:
        // PROCESSOR_ARCHITECTURE_AMD64, ARM and ARM64 end here too, so on those machines both
        // processor properties are empty.
        return {};
    }
}

} // namespace

TSysInfo32::TSysInfo32(SystemSource &source, TComponent *owner) : TComponent(owner)
{
    ProbeAll(source);
}

// This list and the two tables in property() are separate: a name added to only one side would be
// listed but not found, or found but not listed.
std::vector<std::string> TSysInfo32::PropertyNames()
{
    return {"LoginUserName", "MemoryAvailPhys", "MemoryAvailVirtual", "MemoryTotalPhys",
            "MemoryTotalVirtual", "OSBuild", "OSPlatform", "OSVersion", "ProcessorType",
            "ProcessorLevel", "ProductID", "RegisteredOrganization", "RegisteredOwner"};
}

// Compares names exactly, case included, first among the texts and then among the numbers. The
// table that matches also fixes the type the variant holds, which setProperty() relies on.
std::optional<TSysInfo32::PropertyValue> TSysInfo32::property(const std::string &name) const
{
    const std::pair<const char *, const TString50 *> texts[] = {
        {"LoginUserName", &m_loginUserName},
        {"OSBuild", &m_osBuild},
        {"OSPlatform", &m_osPlatform},
        {"OSVersion", &m_osVersion},
        {"ProcessorType", &m_processorType},
        {"ProcessorLevel", &m_processorLevel},
        {"ProductID", &m_productID},
        {"RegisteredOrganization", &m_registeredOrganization},
        {"RegisteredOwner", &m_registeredOwner},
    };
    for (const auto &[textName, field] : texts) {
        if (name == textName)
            return PropertyValue(field->str());
    }
    const std::pair<const char *, uint32_t> numbers[] = {
        {"MemoryAvailPhys", m_memoryAvailPhys},
        {"MemoryAvailVirtual", m_memoryAvailVirtual},
        {"MemoryTotalPhys", m_memoryTotalPhys},
        {"MemoryTotalVirtual", m_memoryTotalVirtual},
    };
    for (const auto &[numberName, value] : numbers) {
        if (name == numberName)
            return PropertyValue(value);
    }
    return std::nullopt;
}

bool TSysInfo32::setProperty(const std::string &name, const PropertyValue &value)
{
    const std::optional<PropertyValue> current = property(name);
    // The index tells which alternative is held, text 0 or number 1. Writing a text to
    // "MemoryAvailPhys" compares 1 with 0 and is refused, as is an unknown name.
    if (!current || current->index() != value.index())
        return false;
    if (const auto *text = std::get_if<std::string>(&value))
        setText(*text);
    else
        setNumber(std::get<uint32_t>(value));
    return true;
}

void TSysInfo32::ProbeAll(SystemSource &source)
{
    ProbeMemory(source);
    ProbeVersion(source);
    ProbeUserName(source);
    ProbeProcessor(source);
    ProbeRegistry(source);
}

void TSysInfo32::ProbeMemory(SystemSource &source)
{
    MemoryStatus status;
    source.globalMemoryStatus(status);
    // These figures stay as they were at construction; TRwhoServer::announce() asks the source
    // again for its memory load.
    m_memoryAvailPhys = status.dwAvailPhys;
    m_memoryAvailVirtual = status.dwAvailVirtual;
    m_memoryTotalPhys = status.dwTotalPhys;
    m_memoryTotalVirtual = status.dwTotalVirtual;
}

void TSysInfo32::ProbeVersion(SystemSource &source)
{
    OsVersionInfo info;
    info.dwOSVersionInfoSize = VersionInfoSize;
    // On failure the three version texts stay empty, and ProbeRegistry() then takes
    // WindowsKeyPath.
    if (source.getVersionEx(info) == 0)
        return;
    if (const char *name = platformName(info.dwPlatformId))
        m_osPlatform = name;
    // Versions 4 and 0 give "4.0"; a build number of 0x040003B6 is cut to 0x03B6 and gives "950".
    m_osVersion = std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion);
    // The high half carries the version on some platforms; only the low half
    // is the build.
    m_osBuild = std::to_string(info.dwBuildNumber & 0xFFFFu);
}

TString50 TSysInfo32::UserNameOf(SystemSource &source)
{
    char buffer[UserNameBufferSize] = {};
    // Goes in as the room available, NUL included; a name of 40 characters needs 41 and makes the
    // call fail.
    uint32_t size = UserNameBufferSize;
    if (source.getUserName(buffer, &size) == 0)
        return {};
    // The text ends at the first NUL, not at the returned size, which counts the NUL as well. The
    // bound keeps the scan inside the buffer.
    return std::string(buffer, strnlen(buffer, UserNameBufferSize));
}

void TSysInfo32::ProbeUserName(SystemSource &source)
{
    m_loginUserName = UserNameOf(source);
}

void TSysInfo32::ProbeProcessor(SystemSource &source)
{
    SystemInfo info;
    source.getSystemInfo(info);
    const ProcessorNames names = processorNames(info);
    if (!names.type)
        return;
    m_processorType = names.type;
    m_processorLevel = names.level;
}

void TSysInfo32::ProbeRegistry(SystemSource &source)
{
    // Any platform text other than exactly "Windows NT", the empty one included, selects
    // WindowsKeyPath. The substr(1) below drops the leading backslash, which openLocalMachineKey()
    // does not take.
    const TString50 path = m_osPlatform.str() == "Windows NT" ? NtKeyPath : WindowsKeyPath;
    // The key is released when it goes out of scope, whatever happened while
    // reading it.
    const std::unique_ptr<RegistryKey> key = source.openLocalMachineKey(path.str().substr(1));
    // Without a key the product ID, organization and owner stay empty.
    if (!key)
        return;

    // A value that is not text must not keep the daemon from coming up: that
    // value stays empty and the values after it are still read, just as for a
    // missing value.
    const auto read = [&key](const char *name, TString50 &property) {
        // Only RegistryError is absorbed here; any other exception would leave the constructor.
        try {
            property = key->readString(name);
        } catch (const RegistryError &) {
        }
    };
    read("RegisteredOrganization", m_registeredOrganization);
    read("RegisteredOwner", m_registeredOwner);
    read("ProductID", m_productID);
}
