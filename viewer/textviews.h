#pragma once

// The views as plain text for a terminal: the same rows a window's grid
// shows, titles first, in columns aligned by the width the text takes on a
// terminal (UTF-8, wide characters counted twice). What a record says may
// hold control characters: they are printed as escapes (visibleText), never
// given to the terminal to obey.

#include "rwhoviews.h"

#include <iosfwd>
#include <string>

// One line per row, titles first; every column but the last padded to its
// widest text, two spaces between columns, no trailing blanks. Control
// characters in the rows are shown as escapes, whose width counts.
std::string textView(const GridRow &titles, const GridRows &rows);

// Lists the working directory's spool files, fills the chosen views and
// writes them to `out`, a blank line between the two. Spool files that
// cannot be read are said once per view on `err`, prefixed with `program`.
// Returns the exit status: 0, or 1 when the directory cannot be listed.
int printTextViews(bool users, bool uptime, const std::string &program, std::ostream &out,
                   std::ostream &err);
