#include "rwhoviews.h"

#include "trwhoclient.h"

#include <cmath>
#include <cstdlib>

const GridRow UsersTitles = {"Username", "Computer", "Terminal", "since", "idle time"};
const GridRow UptimeTitles = {"Computer", "Status", "since", "Users", "system load"};

namespace {

constexpr int64_t SecondsPerDay = 86400;

// Entries named "LOGIN" stand for a terminal waiting for a login, not a user.
bool isUser(const StatusEntry &entry)
{
    return fieldText(entry.out_name) != "LOGIN";
}

// Record times are whole seconds, but date-times carry rounding: a send time
// exactly at the start of yesterday can come out a hair later. Compared to
// the second, it stays at the start of yesterday.
bool laterThan(TDateTime a, TDateTime b)
{
    return std::llround((a - b) * double(SecondsPerDay)) > 0;
}

} // namespace

std::string durationText(int64_t seconds)
{
    const int64_t days = seconds / SecondsPerDay;
    const auto rest = static_cast<int32_t>(seconds % SecondsPerDay);
    const std::string time = TimeRendering(UnixToLocal(rest));
    if (days == 0)
        return time;
    return std::to_string(days) + (days == 1 ? " day " : " days ") + time;
}

std::string idleText(int32_t we_idle)
{
    if (we_idle < SecondsPerDay)
        return TimeRendering(UnixToLocal(we_idle));
    return durationText(we_idle);
}

std::string sinceText(const StatusRecord &record, bool up, TDateTime now,
                      TDateTime startOfYesterday)
{
    const TDateTime sent = UnixToLocal(record.wd_sendtime);
    if (laterThan(sent, startOfYesterday)) {
        if (up)
            return TimeRendering(UnixToLocal(record.wd_boottime) - sent);
        return TimeRendering(now - UnixToLocal(record.wd_recvtime));
    }
    if (!up)
        return DateRendering(UnixToLocal(record.wd_recvtime));
    // Up for a day or more. Our own daemon sends its uptime with a boot time
    // of 0, which converts as a duration on today's date while a send time of
    // a day or more converts as a point in January 1970: their date-time
    // difference would mean nothing. In seconds the two conventions agree:
    // send time minus boot time is the uptime for our daemons and BSD's alike.
    return durationText(std::llabs(int64_t(record.wd_sendtime) - int64_t(record.wd_boottime)));
}

std::string loadText(const StatusRecord &record)
{
    return std::to_string(record.wd_loadav[0]) + "%, " + std::to_string(record.wd_loadav[1])
           + "%, " + std::to_string(record.wd_loadav[2]) + "%";
}

void fillUsers(TRwhoClient &client, GridRows &rows)
{
    bool wrote = false;
    for (int32_t i = 1; i <= client.FileCount; ++i) {
        const int32_t entries = client.ReadHost(i);
        if (!client.HostUp)
            continue;
        const StatusRecord &record = client.HostRecord;
        const std::string host = fieldText(record.wd_hostname);
        for (int32_t j = 0; j < entries; ++j) {
            const StatusEntry &entry = record.wd_we[std::size_t(j)];
            if (!isUser(entry))
                continue;
            rows.push_back({fieldText(entry.out_name), host, fieldText(entry.out_line),
                            TimeRendering(UnixToLocal(entry.out_time)), idleText(entry.we_idle)});
            wrote = true;
        }
    }
    if (!wrote)
        rows.push_back({"No users", "", "", "", ""});
}

void fillUptime(TRwhoClient &client, GridRows &rows)
{
    const TDateTime now = Now();
    const TDateTime startOfYesterday = Date() - 1;
    for (int32_t i = 1; i <= client.FileCount; ++i) {
        const int32_t entries = client.ReadHost(i);
        const StatusRecord &record = client.HostRecord;
        const bool up = client.HostUp;
        GridRow row{fieldText(record.wd_hostname), up ? "up" : "down",
                    sinceText(record, up, now, startOfYesterday), "", ""};
        if (up) {
            int users = 0;
            for (int32_t j = 0; j < entries; ++j)
                users += isUser(record.wd_we[std::size_t(j)]) ? 1 : 0;
            row[3] = std::to_string(users);
            row[4] = loadText(record);
        }
        rows.push_back(std::move(row));
    }
    if (client.FileCount == 0)
        rows.push_back({"No uptimes available?!?", "", "", "", ""});
}
