/*
 * Makes the history's files in a mode worked out from their folder, and holds an exclusive flock
 * on "<database>.lock" for as long as the DatabaseLock lives. Both the lock and the empty database
 * file go through openOrMake, which reports failure through errno; the callers turn that into a
 * HistoryError.
 */
#include "databaselock.h"

#include "historyerror.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

// Opens `path`, making it in the history's mode when missing; -1 and errno
// when it cannot.
int openOrMake(const std::string &path, const std::string &database)
{
    const auto mode = mode_t(databaseFileMode(database));
    // O_EXCL tells a file made here from one already there: only the former gets its mode set, the
    // latter is opened below with its mode untouched.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
        // The umask took its bits away before: the mode is set as meant.
        if (::fchmod(fd, mode) != 0) {
            // close may overwrite errno, which the caller still reads for its message.
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
}

} // namespace

unsigned databaseFileMode(const std::string &database)
{
    std::filesystem::path folder = std::filesystem::path(database).parent_path();
    // A bare "history.db" has no parent path, and stat on an empty name would fail.
    if (folder.empty())
        folder = ".";
    struct stat st{};
    // A folder of mode 0750 gives 0640, one of 0755 gives 0600; so does a folder that cannot be
    // examined.
    if (::stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IRWXO) == 0)
        return 0640;
    return 0600;
}

void createDatabaseFile(const std::string &database)
{
    const int fd = openOrMake(database, database);
    if (fd < 0)
        throw HistoryError(database + ": cannot be made: " + std::strerror(errno));
    ::close(fd);
}

DatabaseLock::DatabaseLock(const std::string &database)
{
    const std::string path = database + ".lock";
    m_fd = openOrMake(path, database);
    if (m_fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        throw HistoryError(database + ": cannot be written (" + path + ": " + std::strerror(errno) + ")");
    if (m_fd < 0)
        throw HistoryError(path + ": cannot be made: " + std::strerror(errno));
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        // A constructor that throws gets no destructor call, so the descriptor is closed here.
        const int error = errno;
        ::close(m_fd);
        if (error == EWOULDBLOCK)
            throw HistoryError(database + ": another tavrin-web records into it already (it holds " + path
                               + "); this one does not start");
        throw HistoryError(path + ": cannot be locked: " + std::strerror(error));
    }
}

DatabaseLock::~DatabaseLock()
{
    ::close(m_fd);
}
