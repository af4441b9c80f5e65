#include "spoolfile.h"

#include "platformerror.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_fd; }
    // Closes now and reports what close() said; the destructor then does nothing.
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

[[noreturn]] void fail(const std::string &name)
{
    throw IoError::fromErrno(name, errno);
}

[[noreturn]] void failNotRegular(const std::string &name, mode_t mode)
{
    errno = S_ISDIR(mode) ? EISDIR : S_ISLNK(mode) ? ELOOP : EINVAL;
    fail(name);
}

struct stat requireRegular(const FileDescriptor &file, const std::string &name)
{
    struct stat info{};
    if (::fstat(file.get(), &info) != 0)
        fail(name);
    if (!S_ISREG(info.st_mode))
        failNotRegular(name, info.st_mode);
    return info;
}

// The directory part of `name`, with its final '/', or "" for the working
// directory.
std::string directoryOf(const std::string &name)
{
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// 0, or the errno of the write that failed.
int writeAll(int fd, std::span<const uint8_t> bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno != EINTR)
            return errno;
        if (n > 0)
            written += std::size_t(n);
    }
    return 0;
}

// Puts `bytes` into a new file beside `name`, mode 0644, and names it in
// `temporary`. Returns 0, or the errno of the step that failed, in which case
// no file is left behind.
int writeTemporary(const std::string &name, std::span<const uint8_t> bytes, std::string &temporary)
{
    // A leading '.' keeps it out of every "whod.*" listing.
    temporary = directoryOf(name) + ".whod-XXXXXX";
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0)
        return errno;
    int failure = ::fchmod(file.get(), 0644) == 0 ? 0 : errno;
    if (!failure)
        failure = writeAll(file.get(), bytes);
    if (!failure && file.close() != 0)
        failure = errno;
    if (failure)
        ::unlink(temporary.c_str());
    return failure;
}

} // namespace

void writeSpoolFile(const std::string &name, std::span<const uint8_t> bytes)
{
    // A directory, FIFO or device at the name is refused, not replaced: it is
    // none of ours. A symbolic link is replaced by the rename, never followed.
    struct stat existing{};
    if (::lstat(name.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
        failNotRegular(name, existing.st_mode);
    // The new record goes whole into a file of its own and is renamed over
    // the name, so that a reader meets the old record or the new one, never
    // an empty or half-written file, and a failed write (a full disk) leaves
    // the old record as it was. No fsync: a spool file is soft state that its
    // host rewrites every three minutes, so the rare file a power cut leaves
    // short is healed by the next record, while a flush per record would stall
    // the daemon's one thread on the disk for every datagram it stores.
    std::string temporary;
    int failure = writeTemporary(name, bytes, temporary);
    if (!failure && ::rename(temporary.c_str(), name.c_str()) != 0) {
        failure = errno;
        ::unlink(temporary.c_str());
    }
    if (failure)
        throw IoError::fromErrno(name, failure);
}

std::size_t readSpoolFile(const std::string &path, std::span<uint8_t> out, int64_t *modified)
{
    // Read only, so a file marked read-only can still be read; O_NONBLOCK so
    // that a FIFO named like a spool file cannot hang the viewer at open.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        fail(path);
    const struct stat info = requireRegular(file, path);
    if (modified)
        *modified = int64_t(info.st_mtim.tv_sec);
    std::size_t total = 0;
    while (total < out.size()) {
        const ssize_t n = ::read(file.get(), out.data() + total, out.size() - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(path);
        }
        total += std::size_t(n);
        // A regular file reads short only at its end: no second read to see 0.
        if (n == 0 || total < out.size())
            break;
    }
    if (file.close() != 0)
        fail(path);
    return total;
}
