#pragma once

#include "statusrecord.h"

#include <cstdint>
#include <string>

// Refreshes the daemon's own status record in place for one announcement and
// returns its number of entries (1 with a user name, 0 without).
//
// - hostName: the part before the first '.', cut to the 32-byte field and
//   NUL-ended when shorter. Bytes after the NUL keep what they held; an empty
//   name, or one starting with '.', leaves the field's first byte as it was.
// - memoryLoad: percent of physical memory in use; it becomes wd_loadav[0]
//   and the two older readings move down one place.
// - uptimeMs: milliseconds since the system started; wd_sendtime is its whole
//   seconds. The count is 64-bit so the uptime does not wrap after 49.7 days.
// - userName: the entry's out_name (first 8 characters), on terminal "win95",
//   logged in at now - uptime, idle 0. Without one the entry is left as is.
// - now: Unix seconds at the moment of the announcement.
int refreshStatusRecord(StatusRecord &record, const std::string &hostName, uint32_t memoryLoad,
                        uint64_t uptimeMs, const std::string &userName, int32_t now);
