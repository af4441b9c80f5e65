#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Spool files live in the working directory and are only ever replaced whole.

// Creates or truncates `name`, writes `bytes` in one piece and closes it, so
// the file holds exactly `bytes` afterwards. Never follows a symbolic link at
// `name` and never blocks on something that is not a regular file: both fail
// and leave what is there untouched. Throws IoError with the OS's text.
void writeSpoolFile(const std::string &name, std::span<const uint8_t> bytes);

// Reads at most out.size() bytes from the start of `path`, opened for reading
// only (a read-only file reads fine); returns the count read. Something that
// is not a regular file fails at once instead of blocking. Throws IoError with
// the OS's text. `modified`, when given, gets the file's modification time in
// whole Unix seconds, taken from the file that was read.
std::size_t readSpoolFile(const std::string &path, std::span<uint8_t> out,
                          int64_t *modified = nullptr);
