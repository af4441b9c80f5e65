/*
 * Writes one encoded status record per host into the working directory; apart from the login
 * times, which count back from the current time, the values follow from the host's index.
 */
#include "benchspool.h"

#include "spoolfile.h"
#include "statusrecord.h"
#include "timebase.h"

#include <cstdint>
#include <string>
#include <vector>

void writeBenchSpool(int hosts)
{
    const auto now = int32_t(UnixNow());
    for (int i = 0; i < hosts; ++i) {
        StatusRecord r;
        r.wd_vers = 1;
        r.wd_type = 1;
        r.wd_sendtime = 3600 + i;
        setFieldText(r.wd_hostname, "host" + std::to_string(i));
        r.wd_loadav = {37, 35, i % 100};
        const int users = 1 + i % 3;
        // Host 4 gets 1 + 4 % 3 = 2 users, with idle values 0 and 100.
        for (int u = 0; u < users; ++u) {
            setFieldText(r.wd_we[std::size_t(u)].out_line, "win95");
            setFieldText(r.wd_we[std::size_t(u)].out_name, "user" + std::to_string(u));
            r.wd_we[std::size_t(u)].out_time = now - 3600;
            r.wd_we[std::size_t(u)].we_idle = u * 100;
        }
        std::vector<uint8_t> bytes(recordLength(users));
        encodeRecord(r, users, ByteOrder::Spool, bytes);
        writeSpoolFile(spoolFileName(r), bytes);
    }
}
