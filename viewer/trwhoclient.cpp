#include "trwhoclient.h"

#include "spoolfile.h"
#include "timebase.h"

#include <array>
#include <stdexcept>
#include <string>

void TRwhoClient::Clear()
{
    FileCount = 0;
}

void TRwhoClient::AddFile(const std::string &name)
{
    if (std::size_t(FileCount) < FileNames.size())
        FileNames[std::size_t(FileCount)] = name;
    else
        FileNames.push_back(name);
    ++FileCount;
}

int32_t TRwhoClient::ReadHost(int32_t i)
{
    if (i < 1 || i > FileCount)
        throw std::out_of_range("spool file index " + std::to_string(i) + " out of range");
    const SpoolHost host = readSpoolHost(FileNames[std::size_t(i - 1)]);
    // Whole seconds on both sides; a time in the future counts as up.
    HostUp = host.upAt(UnixNow());
    HostModified = host.modified;
    HostRecord = host.record;
    return host.entries;
}

SpoolHost readSpoolHost(const std::string &name)
{
    // The age and the bytes come from the one open file: a file replaced in
    // between cannot pair one host's time with another's record.
    std::array<uint8_t, MaxRecordSize> bytes{};
    SpoolHost host;
    const std::size_t length = readSpoolFile("./" + name, bytes, &host.modified);
    host.record = decodeRecord(std::span<const uint8_t>(bytes.data(), length), ByteOrder::Spool);
    host.entries = entryCount(length);
    return host;
}
