#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes 24-bit RGB pixels, rows top to bottom, as a PNG file. Stored
// (uncompressed) deflate blocks: the pictures are for looking at, not for
// keeping small. Returns false when the file cannot be written.
bool writePng(const std::string &path, int width, int height, const std::vector<uint8_t> &rgb);
