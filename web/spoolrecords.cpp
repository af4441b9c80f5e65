#include "spoolrecords.h"

#include "platformerror.h"
#include "runreading.h"
#include "spoollisting.h"
#include "spoolorder.h"
#include "timebase.h"
#include "trwhoclient.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>

bool SpoolRecords::NameLess::operator()(const std::string &a, const std::string &b) const
{
    return spoolNameLess(a, b);
}

SpoolRecords::File SpoolRecords::readFile(const std::string &name, int64_t now)
{
    File file;
    try {
        const SpoolHost host = readSpoolHost(name);
        file.host = exportHost(host, true, now);
        file.host.sessions.shrink_to_fit();
        file.modified = host.modified;
    } catch (const IoError &e) {
        file.problem = e.what();
    }
    return file;
}

// Read on several threads for a large spool, as the views read it, and
// swapped in whole: the pages are answered from the last read meanwhile.
// Each run fills a map of its own whose entries then move over as they
// are, never copied.
void SpoolRecords::readAll()
{
    const std::vector<std::string> names = listSpoolFiles(".");
    const int64_t now = UnixNow();
    const auto count = int32_t(names.size());
    const int runs = readRuns(count);
    std::vector<std::map<std::string, File, NameLess>> parts(std::size_t(std::max(runs, 1)));
    readInRuns(count, runs, [&](int run, int32_t first, int32_t last) {
        auto &part = parts[std::size_t(run)];
        for (int32_t i = first; i <= last; ++i) {
            const std::string &name = names[std::size_t(i - 1)];
            part.emplace_hint(part.end(), name, readFile(name, now));
        }
    });
    std::map<std::string, File, NameLess> read;
    for (auto &part : parts)
        read.merge(part);
    const std::lock_guard lock(m_mutex);
    m_files.swap(read);
    ++m_serial;
}

void SpoolRecords::update(const std::vector<std::string> &names)
{
    const int64_t now = UnixNow();
    for (const std::string &name : names) {
        std::error_code error;
        const bool regular = std::filesystem::is_regular_file(name, error);
        File file = regular ? readFile(name, now) : File{};
        // Gone while it was read: as a listing made now would show it.
        const bool gone = !regular || (!file.problem.empty() && !std::filesystem::is_regular_file(name, error));
        const std::lock_guard lock(m_mutex);
        if (gone)
            m_files.erase(name);
        else
            m_files.insert_or_assign(name, std::move(file));
    }
    const std::lock_guard lock(m_mutex);
    ++m_serial;
}

int64_t SpoolRecords::eachHost(int64_t now, const std::function<void(const ExportHost &)> &each,
                               std::vector<std::string> &unreadable) const
{
    int64_t nextDown = std::numeric_limits<int64_t>::max();
    const std::lock_guard lock(m_mutex);
    for (const auto &[name, file] : m_files) {
        if (!file.problem.empty()) {
            unreadable.push_back(file.problem);
            continue;
        }
        SpoolHost age;
        age.modified = file.modified;
        if (age.upAt(now)) {
            nextDown = std::min(nextDown, file.modified + TRwhoClient::UpAgeSeconds);
            each(file.host);
        } else {
            // What a down host's record says beyond its name and time is
            // stale: left out, as a read of the file now leaves it out.
            ExportHost down;
            down.host = file.host.host;
            down.lastSeen = file.host.lastSeen;
            each(down);
        }
    }
    return nextDown;
}

SpoolExport SpoolRecords::exportAt(int64_t now) const
{
    SpoolExport spool;
    spool.generated = now;
    {
        const std::lock_guard lock(m_mutex);
        spool.hosts.reserve(m_files.size());
    }
    eachHost(now, [&](const ExportHost &host) { spool.hosts.push_back(host); }, spool.unreadable);
    return spool;
}

uint64_t SpoolRecords::serial() const
{
    const std::lock_guard lock(m_mutex);
    return m_serial;
}

std::size_t SpoolRecords::size() const
{
    const std::lock_guard lock(m_mutex);
    return m_files.size();
}
