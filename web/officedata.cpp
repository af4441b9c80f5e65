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
        cache.text = read();
        cache.readAt = now;
        cache.took = std::chrono::steady_clock::now() - now;
        cache.valid = true;
        cache.change = change;
        cache.second = second;
    }
    return cache.text;
}

SpoolExport SpoolOffice::readSpool() const
{
    if (m_records)
        return m_records->exportAt(UnixNow());
    // A spool that cannot be listed reads as empty, as the views show it.
    TRwhoClient client;
    try {
        client = listedSpool();
    } catch (const std::exception &) {
    }
    return readSpoolExport(client);
}

std::string SpoolOffice::now()
{
    return cached(m_now, [this] { return spoolJson(readSpool()); });
}

std::string SpoolOffice::metrics()
{
    return cached(m_metrics, [this] { return spoolMetrics(readSpool()); });
}

// Made again only when it would show something else: a file changed, the
// rooms file was read again, or a host's records grew old enough to read as
// down. A quiet spool of 65,536 hosts costs nothing between two changes.
std::shared_ptr<const OfficeModel> SpoolOffice::followedModel()
{
    const std::shared_ptr<const RoomsFile> rooms = m_rooms ? m_rooms() : nullptr;
    const std::lock_guard lock(m_mutex);
    const int64_t now = UnixNow();
    const uint64_t serial = m_records->serial();
    if (!m_model || serial != m_modelSerial || now >= m_modelUntil || rooms != m_modelRooms) {
        // The old model goes first: two of 65,536 hosts are never held at
        // once by this.
        m_model.reset();
        m_model = officeModel(*m_records, now, m_idleAfter, rooms.get(), m_modelUntil);
        m_modelSerial = serial;
        m_modelRooms = rooms;
    }
    m_model->confirm(now);
    return m_model;
}

// The model rides on the cache's timing; its text is only a mark of the
// read it came from.
std::shared_ptr<const OfficeModel> SpoolOffice::model()
{
    if (m_records)
        return followedModel();
    cached(m_view, [this] {
        const std::shared_ptr<const RoomsFile> rooms = m_rooms ? m_rooms() : nullptr;
        m_model = officeModel(readSpool(), m_idleAfter, rooms.get());
        return std::string();
    });
    const std::lock_guard lock(m_mutex);
    return m_model;
}
