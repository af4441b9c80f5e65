/*
 * Limits how often the site's present goes into the shared store. A change is marked held, then
 * written at once if Spacing has passed since the last attempt; otherwise due() gives the time
 * from which another changed() will write it.
 */
#include "presentwriter.h"

#include "sitepresent.h"
#include "timebase.h"

PresentWriter::PresentWriter(HistoryStore &store, const HistoryRecorder &recorder, const ChangeSignal &changes,
                             std::string site)
    : m_store(store), m_recorder(recorder), m_office(changes), m_site(std::move(site))
{
}

void PresentWriter::changed()
{
    if (!m_store.sharesPresent())
        return;
    m_held = true;
    const auto now = Clock::now();
    if (!m_recorder.failing() && now - m_last >= Spacing)
        write(now);
}

std::optional<PresentWriter::Clock::time_point> PresentWriter::due() const
{
    if (!m_held || m_recorder.failing())
        return std::nullopt;
    return m_last + Spacing;
}

void PresentWriter::write(Clock::time_point now)
{
    // Set before the attempt, so a failed write also waits out Spacing.
    m_last = now;
    try {
        const std::string document = m_office.now();
        m_store.writePresent(countPresent(m_site, document, UnixNow()), document);
        m_held = false;
    } catch (const HistoryError &) {
        // Held, and tried again when due: the recorder's own report says
        // when the database is away.
    }
}
