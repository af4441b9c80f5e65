#pragma once

// The working directory's spool as last read, kept current file by file:
// read whole once at the start, then only the files a change names. The
// office's answers are made from here and not from the disk, so that a page
// over a /16 link's 65,536 hosts is answered from memory at once, and a
// quiet spool costs no reading at all.

#include "spoolexport.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class SpoolRecords
{
public:
    // Lists and reads every spool file afresh; a file held that is no
    // longer listed goes. Throws IoError when the directory cannot be
    // listed; what is held then stays as it was.
    void readAll();
    // Reads the named files again; a name that is no longer a regular file
    // goes.
    void update(const std::vector<std::string> &names);

    // Each host in the spool's order as readSpoolExport reads it at `now`
    // (the up rule applied then), and the files that could not be read.
    // Returns the first second after `now` at which a host up at `now`
    // reads as down (INT64_MAX when none will): until then, and until the
    // serial moves, the same call gives the same hosts.
    int64_t eachHost(int64_t now, const std::function<void(const ExportHost &)> &each,
                     std::vector<std::string> &unreadable) const;
    // The whole export at `now`, as readSpoolExport would read it.
    SpoolExport exportAt(int64_t now) const;

    // Moves with every read and update.
    uint64_t serial() const;
    std::size_t size() const;

private:
    // A file's host decoded as if up; the up rule is applied when asked.
    struct File
    {
        ExportHost host;
        int64_t modified = 0;
        std::string problem; // why it could not be read; then no host
    };
    struct NameLess
    {
        bool operator()(const std::string &a, const std::string &b) const;
    };
    static File readFile(const std::string &name, int64_t now);

    mutable std::mutex m_mutex;
    std::map<std::string, File, NameLess> m_files;
    uint64_t m_serial = 0;
};
