#pragma once

// Record texts are bytes. Hosts that speak UTF-8 send UTF-8; a Windows peer
// sends its own 8-bit code page. The views hold every cell as UTF-8, converted
// here once, so both editions show the same characters.

#include "recordtext.h"

#include <cstddef>
#include <string>

// isValidUtf8 comes with recordtext.h.

// A record text as a cell shows it: recordTextAsUtf8, the rule the Windows
// edition names its spool files by too.
std::string shownText(const std::string &bytes);

// Columns a UTF-8 text takes in a terminal: one per character, two for the
// wide East Asian ones, none for combining marks.
std::size_t displayWidth(const std::string &utf8);
