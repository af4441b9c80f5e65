#pragma once

#include "spoolorder.h"

#include <string>
#include <vector>

// The spool files of `directory`: the plain names of its regular files (a
// symbolic link counts as what it points to) whose names begin with "whod."
// in any case, sorted ignoring case, equal names in byte order so the order
// never depends on the directory's own. Directories, hidden files and
// anything that is not a regular file are left out.
// Throws IoError with the OS's text when the directory cannot be read.
std::vector<std::string> listSpoolFiles(const std::string &directory);
