#pragma once

// Bytes from the operating system's random source, for secrets such as the
// history's key. Each platform supplies it (getrandom on Linux).

#include <cstddef>

// Fills `size` bytes at `bytes`; throws PlatformError when the source fails.
void fillRandom(unsigned char *bytes, std::size_t size);
