/*
 * Turns rows of cells into aligned terminal text and prints the chosen views of the working
 * directory's spool files. The directory is listed once, and each view loads those names into its
 * own client, fills its rows and has them laid out in two passes, first measuring the columns,
 * then writing the lines.
 */
#include "textviews.h"

#include "celltext.h"
#include "platformerror.h"
#include "spoollisting.h"
#include "trwhoclient.h"
#include "visibletext.h"

#include <algorithm>
#include <ostream>

namespace {

using Widths = std::array<std::size_t, GridColumns>;

// A cell as the terminal is to show it: the escapes of its control
// characters are what take the columns.
GridRow visibleRow(const GridRow &row)
{
    GridRow shown;
    for (std::size_t c = 0; c < row.size(); ++c)
        shown[c] = visibleText(row[c]);
    return shown;
}

void widen(Widths &widths, const GridRow &row)
{
    for (std::size_t c = 0; c < widths.size(); ++c)
        widths[c] = std::max(widths[c], displayWidth(row[c]));
}

// Every cell of `row` must already have been counted in `widths`, or the unsigned subtraction
// would wrap to a huge padding. With a width of 5, "ab" gets 5 - 2 + 2 = 5 spaces.
std::string line(const GridRow &row, const Widths &widths)
{
    std::string text;
    for (std::size_t c = 0; c < row.size(); ++c) {
        text += row[c];
        if (c + 1 < row.size())
            text += std::string(widths[c] - displayWidth(row[c]) + 2, ' ');
    }
    // In a row of nothing but blanks the search gives npos, and npos + 1 wraps to 0, so the whole
    // text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text + '\n';
}

void printView(const GridRow &titles, void (*fill)(TRwhoClient &, ViewFill &),
               const std::vector<std::string> &names, const std::string &program, std::ostream &out,
               std::ostream &err)
{
    TRwhoClient client;
    for (const std::string &name : names)
        client.AddFile(name);
    ViewFill result;
    fill(client, result);
    out << textView(titles, cellsOf(result.rows));
    if (!result.unreadable.empty())
        err << program << ": " << visibleText(unreadableReport(result.unreadable)) << '\n';
}

} // namespace

std::string textView(const GridRow &titles, const GridRows &rows)
{
    // Escaping comes before measuring, so that widths and padding count the same text that is
    // printed.
    GridRows shown;
    shown.reserve(rows.size());
    for (const GridRow &row : rows)
        shown.push_back(visibleRow(row));
    Widths widths{};
    widen(widths, titles);
    for (const GridRow &row : shown)
        widen(widths, row);
    std::string text = line(titles, widths);
    for (const GridRow &row : shown)
        text += line(row, widths);
    return text;
}

int printTextViews(bool users, bool uptime, const std::string &program, std::ostream &out,
                   std::ostream &err)
{
    std::vector<std::string> names;
    try {
        names = listSpoolFiles(".");
    } catch (const PlatformError &e) {
        err << program << ": " << e.what() << '\n';
        return 1;
    }
    if (users)
        printView(UsersTitles, fillUsers, names, program, out, err);
    if (users && uptime)
        out << '\n';
    if (uptime)
        printView(UptimeTitles, fillUptime, names, program, out, err);
    out.flush();
    return 0;
}
