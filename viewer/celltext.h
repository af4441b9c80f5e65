#pragma once

// Record texts are bytes. Hosts that speak UTF-8 send UTF-8; a Windows peer
// sends its own 8-bit code page. The views hold every cell as UTF-8, converted
// here once, so both editions show the same characters.

#include <cstddef>
#include <string>

bool isValidUtf8(const std::string &bytes);

// The bytes as they are when they are valid UTF-8, else read as Windows-1252
// (whose printable Latin-1 range is Latin-1's) and converted to UTF-8. The
// five bytes Windows-1252 leaves undefined keep their own code points, so two
// different names never look the same.
std::string shownText(const std::string &bytes);

// Columns a UTF-8 text takes in a terminal: one per character, two for the
// wide East Asian ones, none for combining marks.
std::size_t displayWidth(const std::string &utf8);
