#include "officedata.h"

#include "officeview.h"
#include "spoolexport.h"
#include "timebase.h"
#include "trwhoclient.h"

template <typename Read> std::string SpoolOffice::cached(Cached &cache, Read read)
{
    const std::lock_guard lock(m_mutex);
    const uint64_t change = m_changes.count();
    const int64_t second = UnixNow();
    const auto now = std::chrono::steady_clock::now();
    const bool slowReadFresh = cache.took > std::chrono::milliseconds(500) && now - cache.readAt < 2 * cache.took;
    if (!cache.valid || cache.change != change || (cache.second != second && !slowReadFresh)) {
        // A spool that cannot be listed reads as empty, as the views show it.
        TRwhoClient client;
        try {
            client = listedSpool();
        } catch (const std::exception &) {
        }
        cache.text = read(client);
        cache.readAt = now;
        cache.took = std::chrono::steady_clock::now() - now;
        cache.valid = true;
        cache.change = change;
        cache.second = second;
    }
    return cache.text;
}

std::string SpoolOffice::now()
{
    return cached(m_now, [](TRwhoClient &client) { return spoolJson(readSpoolExport(client)); });
}

std::string SpoolOffice::metrics()
{
    return cached(m_metrics, [](TRwhoClient &client) { return spoolMetrics(readSpoolExport(client)); });
}

// The model rides on the cache's timing; its text is only a mark of the
// read it came from.
std::shared_ptr<const OfficeModel> SpoolOffice::model()
{
    cached(m_view, [this](TRwhoClient &client) {
        const std::shared_ptr<const RoomsFile> rooms = m_rooms ? m_rooms() : nullptr;
        m_model = officeModel(readSpoolExport(client), m_idleAfter, rooms.get());
        return std::string();
    });
    const std::lock_guard lock(m_mutex);
    return m_model;
}
