#pragma once

#include <string>
#include <vector>

// The working directory's changes, by inotify: the daemon renames each new
// record into place, so a name moved in, written, or removed is a record to
// read again.
class SpoolWatcher
{
public:
    // Throws IoError when the directory cannot be watched.
    SpoolWatcher();
    ~SpoolWatcher();
    SpoolWatcher(const SpoolWatcher &) = delete;
    SpoolWatcher &operator=(const SpoolWatcher &) = delete;

    // Readable when changes wait; never blocks.
    int fd() const { return m_fd; }

    // The spool file names ("whod." in any case) changed since the last
    // call, each once, in the order first met. `overflowed` is set when the
    // kernel dropped events: then every file must be read again.
    std::vector<std::string> changes(bool &overflowed);

private:
    int m_fd = -1;
};
