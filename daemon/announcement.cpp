/*
 * Updates a record that lives on between announcements: the load history moves along inside it, so
 * the caller passes the same record each time.
 */
#include "announcement.h"

namespace {

void setHostName(StatusRecord &record, const std::string &hostName)
{
    const std::string cut = hostName.substr(0, HostNameSize);
    const std::string name = cut.substr(0, cut.find('.'));
    if (name.empty())
        return;
    for (std::size_t i = 0; i < name.size(); ++i)
        record.wd_hostname[i] = name[i];
    if (name.size() < HostNameSize)
        record.wd_hostname[name.size()] = '\0';
}

} // namespace

int refreshStatusRecord(StatusRecord &record, const std::string &hostName, uint32_t memoryLoad,
                        uint64_t uptimeMs, const std::string &userName, int32_t now)
{
    setHostName(record, hostName);

    // The oldest place is written first, or a reading would be overwritten before it moved: {37,
    // 35, 30} with load 40 becomes {40, 37, 35}.
    record.wd_loadav[2] = record.wd_loadav[1];
    record.wd_loadav[1] = record.wd_loadav[0];
    record.wd_loadav[0] = static_cast<int32_t>(memoryLoad);

    record.wd_sendtime = static_cast<int32_t>(uptimeMs / 1000);
    record.wd_vers = 1;
    record.wd_type = 1;

    if (userName.empty())
        return 0;
    StatusEntry &entry = record.wd_we[0];
    setFieldText(entry.out_name, userName);
    setFieldText(entry.out_line, "win95");
    // This needs wd_sendtime set above.
    entry.out_time = now - record.wd_sendtime;
    entry.we_idle = 0;
    return 1;
}
