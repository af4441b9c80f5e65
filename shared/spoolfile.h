#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Spool files live in the working directory and are only ever replaced whole.

// Replaces `name` whole with a file holding exactly `bytes`: a reader sees
// the old content or the new, never less. On failure (a full or read-only
// disk) the old file stays as it was and nothing new is left beside it. A
// symbolic link at `name` is replaced, never followed; a directory, FIFO or
// device there is refused and left untouched, and nothing blocks on it.
// Throws IoError with the OS's text.
void writeSpoolFile(const std::string &name, std::span<const uint8_t> bytes);

// Reads at most out.size() bytes from the start of `path`, opened for reading
// only (a read-only file reads fine); returns the count read. Something that
// is not a regular file fails at once instead of blocking. Throws IoError with
// the OS's text. `modified`, when given, gets the file's modification time in
// whole Unix seconds, taken from the file that was read.
std::size_t readSpoolFile(const std::string &path, std::span<uint8_t> out,
                          int64_t *modified = nullptr);
