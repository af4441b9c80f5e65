#pragma once

// Names from the network reach terminals: the text views, the sessions
// table, report lines on standard error. A terminal obeys the control
// characters in what it is given, so a peer naming its user "\x1b[1A\x1b[2K"
// would erase the row above, and "\x1b]0;...\x07" retitle the window. Text
// for a terminal therefore shows every control character as an escape.

#include <string>
#include <string_view>

// The text with each control character written out: C0 (0x00 to 0x1F, tab
// and newline included) and DEL as "\x1b", two lower-case hex digits; C1
// (U+0080 to U+009F, as UTF-8) as "\u009b". A byte that is not part of
// well-formed UTF-8 is "\xNN" too, so the result is always valid UTF-8.
// Everything else, a backslash included ("DOMAIN\user"), is kept as it is.
// Escapes are ASCII: each takes one terminal column a character.
std::string visibleText(std::string_view text);
