#pragma once

#include <optional>
#include <string>
#include <string_view>

// What Tavrind.exe's command line asks for. Words are separated by blanks
// and tabs; double quotes hold blanks inside a word and are dropped.
// Switches are read in any case:
//   /service          (first word) run as the Windows service
//   /reach=LIST       the reach; --reach=LIST alike, as the Linux program
//                     takes it. The last one given counts; one without
//                     "=LIST" is refused, not skipped.
// Other words are left alone, as they always were.
struct DaemonCommandLine
{
    bool service = false;
    // The reach's text in the program's 8-bit encoding, as given; nothing
    // when no switch names one.
    std::optional<std::string> reach;
    // Why the command line cannot be followed (a reach switch without its
    // list); empty when it can. Such a daemon does not start.
    std::string refused;
};

DaemonCommandLine readDaemonCommandLine(std::wstring_view commandLine);
