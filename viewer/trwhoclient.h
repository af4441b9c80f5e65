#pragma once

#include "statusrecord.h"

#include <cstdint>
#include <string>
#include <vector>

// The viewer's side of the spool directory during one fill: the names the
// window listed, and the record and up verdict of the file read last. Nothing
// is kept from one fill to the next: every fill lists and reads afresh.
class TRwhoClient
{
public:
    // A host is up while its spool file is younger than three announcement
    // periods.
    static constexpr int64_t UpAgeSeconds = 9 * 60;

    // Names 1..FileCount, as the window numbers them, are FileNames[0] to
    // FileNames[FileCount - 1]. The table grows as needed; Clear keeps its
    // storage and later additions overwrite it.
    int32_t FileCount = 0;
    std::vector<std::string> FileNames;
    // The file read last, decoded from host byte order. Bytes the file lacks
    // read as zero, never as those of an earlier file.
    StatusRecord HostRecord{};
    bool HostUp = false;
    // The file's modification time, whole Unix seconds: the receive time of
    // a daemon's own record, which carries none.
    int64_t HostModified = 0;

    void Clear();
    void AddFile(const std::string &name);

    // Reads file i (1 <= i <= FileCount) from the working directory into
    // HostRecord, sets HostUp and returns the number of whole entries it
    // holds. Throws IoError with the OS's text when the file is gone or
    // cannot be read.
    int32_t ReadHost(int32_t i);
};

// One spool file as ReadHost reads it, kept apart from any client, so that
// several threads can read files of one spool at once.
struct SpoolHost
{
    StatusRecord record{};
    int32_t entries = 0;
    int64_t modified = 0;

    // The up rule, at a clock read `now` (whole Unix seconds).
    bool upAt(int64_t now) const { return now - modified < TRwhoClient::UpAgeSeconds; }
};

// Reads the working directory's spool file `name` as ReadHost does; throws
// IoError as it does.
SpoolHost readSpoolHost(const std::string &name);
