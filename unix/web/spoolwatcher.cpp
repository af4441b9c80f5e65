/*
 * Turns inotify events on the working directory into a list of spool names. The constructor sets
 * the watch; a caller waits on fd(), then calls changes(), which empties the queue.
 */
#include "spoolwatcher.h"

#include "platformerror.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>

namespace {

bool isSpoolName(const char *name)
{
    return strncasecmp(name, "whod.", 5) == 0;
}

} // namespace

SpoolWatcher::SpoolWatcher()
{
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        throw IoError::fromErrno("inotify", errno);
    if (inotify_add_watch(m_fd, ".", IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) < 0) {
        // Saved because close() may change errno; closed here because a throwing constructor gets
        // no destructor call.
        const int code = errno;
        ::close(m_fd);
        throw IoError::fromErrno("cannot watch the spool directory", code);
    }
}

SpoolWatcher::~SpoolWatcher()
{
    ::close(m_fd);
}

std::vector<std::string> SpoolWatcher::changes(bool &overflowed)
{
    overflowed = false;
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        // An empty queue ends the loop here, as the non-blocking read returns -1.
        if (length <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= length;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char *name = buffer + at + sizeof(inotify_event);
            at += ssize_t(sizeof(inotify_event) + event.len);
            // Tested before the name, since an overflow event has none and is skipped below.
            if (event.mask & IN_Q_OVERFLOW)
                overflowed = true;
            if (event.len == 0 || !isSpoolName(name))
                continue;
            // The kernel pads names with NULs: "whod.ab" may come with len 16, and strnlen cuts it
            // to 7.
            const std::string text(name, strnlen(name, event.len));
            if (std::find(names.begin(), names.end(), text) == names.end())
                names.push_back(text);
        }
    }
    return names;
}
