/*
 * Lays sessions out as a text table with times in the local zone. It takes two passes: widths
 * start from titleWidths and grow through widenColumns for each session, and only then are
 * titleLine and sessionLine printed with them. sessionsText does both passes over a list held in
 * memory; a caller that steps through sessions makes them itself.
 */
#include "historytext.h"

#include "celltext.h"
#include "visibletext.h"

#include <array>
#include <ctime>

namespace {

constexpr std::size_t Columns = 7;
using Row = std::array<std::string, Columns>;

// In the order rowOf fills its cells: a title and its values are matched by index alone.
const Row Titles{"Host", "User", "Terminal", "Login", "End", "How it ended", "Last seen"};

Row rowOf(const HistorySession &session)
{
    return {visibleText(session.host),
            visibleText(session.user),
            visibleText(session.terminal),
            session.login != 0 ? localTimeText(session.login) : std::string("unknown"),
            session.end ? localTimeText(*session.end) : std::string(),
            session.endReason ? endReasonText(*session.endReason) : std::string(),
            localTimeText(session.lastSeen)};
}

// Needs widths at least as wide as each cell of the row: the padding is an unsigned subtraction
// and would wrap round to a huge count otherwise.
std::string line(const Row &row, const std::array<std::size_t, Columns> &widths)
{
    std::string text;
    std::size_t pending = 0; // blanks owed before the next non-empty cell
    for (std::size_t c = 0; c < Columns; ++c) {
        if (!row[c].empty()) {
            text.append(pending, ' ');
            text += row[c];
            pending = 0;
        }
        // Empty cells pass their blanks on. For an open session with a full Login cell, and End
        // and "How it ended" 19 and 12 wide, 2 + 21 + 14 = 37 blanks come before "Last seen". A
        // row ending in empty cells gets no trailing blanks.
        if (c + 1 < Columns)
            pending += widths[c] - displayWidth(row[c]) + 2;
    }
    return text + '\n';
}

} // namespace

std::string localTimeText(int64_t unixSeconds)
{
    const std::time_t t = std::time_t(unixSeconds);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char text[32];
    // strftime returns 0 when the result does not fit the buffer; the plain count of seconds is
    // shown then.
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0)
        return std::to_string(unixSeconds);
    return text;
}

SessionColumns titleWidths()
{
    SessionColumns widths{};
    for (std::size_t c = 0; c < Columns; ++c)
        widths[c] = displayWidth(Titles[c]);
    return widths;
}

void widenColumns(SessionColumns &widths, const HistorySession &session)
{
    const Row row = rowOf(session);
    for (std::size_t c = 0; c < Columns; ++c)
        widths[c] = std::max(widths[c], displayWidth(row[c]));
}

std::string titleLine(const SessionColumns &widths)
{
    return line(Titles, widths);
}

std::string sessionLine(const HistorySession &session, const SessionColumns &widths)
{
    return line(rowOf(session), widths);
}

std::string sessionsText(const std::vector<HistorySession> &sessions)
{
    SessionColumns widths = titleWidths();
    for (const HistorySession &session : sessions)
        widenColumns(widths, session);
    std::string text = titleLine(widths);
    for (const HistorySession &session : sessions)
        text += sessionLine(session, widths);
    return text;
}

std::string zoneLine(int64_t now)
{
    const std::time_t t = std::time_t(now);
    std::tm tm{};
    char name[64] = "";
    char offset[16] = "";
    // Exactly five characters are needed, as the offset is cut by position below: "+0530" becomes
    // "+05" and "30", shown as UTC+05:30.
    if (!localtime_r(&t, &tm) || !std::strftime(name, sizeof name, "%Z", &tm)
        || std::strftime(offset, sizeof offset, "%z", &tm) != 5)
        return "Times in the local zone.\n";
    return std::string("Times in ") + name + " (UTC" + std::string(offset, 3) + ":" + std::string(offset + 3, 2)
         + ").\n";
}
