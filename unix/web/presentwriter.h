#pragma once

// The recorder's site's present, written into a database that shares it
// (PostgreSQL), where every page over that database reads it. At most every
// two seconds: a busy site's batches come many a second, and the pages ask
// no more often. A change held back is written once its two seconds are up,
// so the last change of a burst is never left for the minute's check.

#include "changesignal.h"
#include "historyrecorder.h"
#include "historystore.h"
#include "officedata.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

class PresentWriter
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto Spacing = std::chrono::seconds(2);

    PresentWriter(HistoryStore &store, const HistoryRecorder &recorder, const ChangeSignal &changes,
                  std::string site);

    // The spool changed (or the history caught up): written now, or held
    // back until due().
    void changed();
    // When a change held back is to be written; nothing when none is, or
    // while the history itself cannot be written (its catching up calls
    // changed() again).
    std::optional<Clock::time_point> due() const;
    // The document made from these records instead of a read of the spool.
    void follow(std::shared_ptr<const SpoolRecords> records) { m_office.follow(std::move(records)); }

private:
    void write(Clock::time_point now);

    HistoryStore &m_store;
    const HistoryRecorder &m_recorder;
    SpoolOffice m_office;
    std::string m_site;
    Clock::time_point m_last{};
    bool m_held = false;
};
