#pragma once

// What the server's answers are made of. The spool's documents are made at
// most once per change and second, from the records a watcher keeps current
// or else read from the spool, under one lock, however many pages ask
// at once: 200 pages told of one change ask within the same moment. A read
// that takes long (a /16 link's 65,536 hosts) is kept for twice its own
// length, so that reading never takes more than a third of the server's time.

#include "changesignal.h"
#include "officeview.h"
#include "roomsfile.h"
#include "spoolexport.h"
#include "spoolrecords.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class OfficeData
{
public:
    virtual ~OfficeData() = default;
    virtual std::string now() = 0;     // the Tavrin --json document
    virtual std::string metrics() = 0; // the Tavrin --metrics page
    // The page's present, read at most once per change and second.
    virtual std::shared_ptr<const OfficeModel> model() = 0;
    // The rooms file as last read; nothing without one.
    virtual std::shared_ptr<const RoomsFile> roomsFile() { return nullptr; }
};

// The working directory's spool.
class SpoolOffice : public OfficeData
{
public:
    // `rooms`, when given, says which room each host stands in.
    explicit SpoolOffice(const ChangeSignal &changes, int64_t idleAfter = 3600,
                         std::function<std::shared_ptr<const RoomsFile>()> rooms = {})
        : m_changes(changes), m_idleAfter(idleAfter), m_rooms(std::move(rooms))
    {
    }
    // Answers from these records, kept current by the spool's watcher,
    // instead of reading the spool: the model is made again only when a
    // file changed or a host's time to read as down came.
    void follow(std::shared_ptr<const SpoolRecords> records) { m_records = std::move(records); }
    std::string now() override;
    std::string metrics() override;
    std::shared_ptr<const OfficeModel> model() override;
    std::shared_ptr<const RoomsFile> roomsFile() override { return m_rooms ? m_rooms() : nullptr; }

private:
    struct Cached
    {
        bool valid = false;
        uint64_t change = 0;
        int64_t second = 0;
        std::chrono::steady_clock::time_point readAt;
        std::chrono::steady_clock::duration took{};
        std::string text;
    };
    template <typename Read> std::string cached(Cached &cache, Read read);
    SpoolExport readSpool() const;
    std::shared_ptr<const OfficeModel> followedModel();

    const ChangeSignal &m_changes;
    int64_t m_idleAfter;
    std::function<std::shared_ptr<const RoomsFile>()> m_rooms;
    std::mutex m_mutex; // the spool reader and the time base are one thread's at a time
    Cached m_now, m_metrics, m_view;
    std::shared_ptr<const OfficeModel> m_model;
    std::shared_ptr<const SpoolRecords> m_records;
    uint64_t m_modelSerial = 0;
    int64_t m_modelUntil = 0; // when a host up in it reads as down
    std::shared_ptr<const RoomsFile> m_modelRooms;
};
