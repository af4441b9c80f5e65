#pragma once

// Record texts are bytes. Hosts that speak UTF-8 send UTF-8; a Windows peer
// sends its own 8-bit code page. One rule reads them as characters wherever
// characters are needed (the views' cells, the Windows edition's file names),
// so a name shows and opens the same on every host.

#include <cstddef>
#include <string>
#include <string_view>

bool isValidUtf8(const std::string &bytes);

// Length of the well-formed UTF-8 sequence starting at `at`, or 0 when there
// is none there (overlong forms, surrogates and values past U+10FFFF
// included).
std::size_t utf8SequenceLength(std::string_view bytes, std::size_t at);

// The bytes as they are when they are valid UTF-8, else read as Windows-1252
// (whose printable Latin-1 range is Latin-1's) and converted to UTF-8. The
// five bytes Windows-1252 leaves undefined keep their own code points, so two
// different texts never read the same.
std::string recordTextAsUtf8(const std::string &bytes);
