#pragma once

#include <windows.h>

#include <optional>
#include <string>

// The service's reach as the installer records it: the string value "Reach"
// (REG_SZ) under the service's Parameters key, beside its spool directory,
// where only administrators write.
struct RecordedReach
{
    // The text in the program's 8-bit encoding; nothing when the key or the
    // value is not there (the default reach).
    std::optional<std::string> reach;
    // Why the value cannot be read (another type, a failed read); empty when
    // it can. Such a service does not start.
    std::string refused;
};

// `keyName` names the key in the report, as the Registry Editor shows it.
RecordedReach readRecordedReach(HKEY root, const wchar_t *keyPath, const std::string &keyName);
