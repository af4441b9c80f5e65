#include "trwhoclient.h"

#include "platformerror.h"
#include "spoolfile.h"
#include "timebase.h"

#include <array>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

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
    const std::string path = "./" + FileNames[std::size_t(i - 1)];

    struct stat info{};
    if (::stat(path.c_str(), &info) != 0)
        throw IoError::fromErrno(path, errno);
    // Whole seconds on both sides; a time in the future counts as up.
    HostUp = UnixNow() - int64_t(info.st_mtim.tv_sec) < UpAgeSeconds;

    std::array<uint8_t, MaxRecordSize> bytes{};
    const std::size_t length = readSpoolFile(path, bytes);
    HostRecord = decodeRecord(std::span<const uint8_t>(bytes.data(), length), ByteOrder::Spool);
    return entryCount(length);
}
