#include "spoolfile.h"

#include "platformerror.h"

#include <cerrno>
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

} // namespace

void writeSpoolFile(const std::string &name, std::span<const uint8_t> bytes)
{
    // Whatever already sits at the name must be a regular file: a link is not
    // followed and a device or FIFO is not even opened when it can be seen
    // first. O_NONBLOCK keeps a FIFO planted in between from stalling the
    // daemon, the fstat check then refuses it, and only after that check is
    // the old content cut away.
    struct stat existing{};
    if (::lstat(name.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
        failNotRegular(name, existing.st_mode);
    FileDescriptor file(::open(name.c_str(),
                               O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                               0644));
    if (file.get() < 0)
        fail(name);
    requireRegular(file, name);
    if (::ftruncate(file.get(), 0) != 0)
        fail(name);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(name);
        }
        written += std::size_t(n);
    }
    if (file.close() != 0)
        fail(name);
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
