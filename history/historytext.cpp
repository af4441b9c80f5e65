#include "historytext.h"

#include "celltext.h"
#include "visibletext.h"

#include <array>
#include <ctime>

namespace {

constexpr std::size_t Columns = 7;
using Row = std::array<std::string, Columns>;

const Row Titles{"Host", "User", "Terminal", "Login", "End", "How it ended", "Last seen"};

Row rowOf(const HistorySession &session)
{
    return {visibleText(session.host),
            visibleText(session.user),
            visibleText(session.terminal),
            localTimeText(session.login),
            session.end ? localTimeText(*session.end) : std::string(),
            session.endReason ? endReasonText(*session.endReason) : std::string(),
            localTimeText(session.lastSeen)};
}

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
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0)
        return std::to_string(unixSeconds);
    return text;
}

std::string sessionsText(const std::vector<HistorySession> &sessions)
{
    std::vector<Row> rows;
    rows.reserve(sessions.size());
    for (const HistorySession &session : sessions)
        rows.push_back(rowOf(session));
    std::array<std::size_t, Columns> widths{};
    for (std::size_t c = 0; c < Columns; ++c)
        widths[c] = displayWidth(Titles[c]);
    for (const Row &row : rows)
        for (std::size_t c = 0; c < Columns; ++c)
            widths[c] = std::max(widths[c], displayWidth(row[c]));
    std::string text = line(Titles, widths);
    for (const Row &row : rows)
        text += line(row, widths);
    return text;
}
