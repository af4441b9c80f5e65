#pragma once

#include <initializer_list>

// Font files that lie beside the program, loaded for this process alone:
// a face the design needs and Windows lacks, shipped with the program,
// without installing it for the whole system. Returns how many loaded; a
// missing file leaves the program to the faces the system has.
int loadFontsBesideProgram(std::initializer_list<const wchar_t *> files);
