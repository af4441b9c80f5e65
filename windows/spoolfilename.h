#pragma once

// Spool file names are host names, and host names are a record's bytes: UTF-8
// from some peers, a Windows peer's 8-bit code page from others. The ANSI file
// functions would read them in whatever code page this process runs with, so
// a byte that code page cannot hold names a file no listing gives back. The
// Windows edition therefore names its files in UTF-16 by one fixed rule, the
// one the viewer shows record texts by: valid UTF-8 as UTF-8, anything else
// as Windows-1252.

#include <optional>
#include <string>

// The UTF-16 file name for name bytes, by that rule.
std::wstring wideFileName(const std::string &bytes);

// A UTF-16 file name as UTF-8, which the rule maps back to the same name;
// nothing for a name with an unpaired surrogate, which no bytes map to.
std::optional<std::string> utf8FileName(const std::wstring &wide);
