#include "historykeyfile.h"

#include "historykey.h"
#include "platformerror.h"
#include "randombytes.h"
#include "webroutes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

constexpr std::size_t KeyBytes = 32; // 256 bits

std::string failure(const std::string &path, int code)
{
    return path + ": " + std::strerror(code);
}

// Writes `text` into a new file beside `path`, mode 0640; its name, or
// empty with `problem` set.
std::string writeTemporary(const std::string &path, const std::string &text, std::string &problem)
{
    std::string name = path + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        problem = failure(path, errno);
        return {};
    }
    // fchmod, unlike the mode given at creation, is not cut by the umask.
    bool written = ::fchmod(fd, 0640) == 0;
    std::size_t done = 0;
    while (written && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += written ? std::size_t(n) : 0;
    }
    written = written && ::fsync(fd) == 0;
    const int code = errno;
    written = ::close(fd) == 0 && written;
    if (!written) {
        problem = failure(name, code ? code : errno);
        ::unlink(name.c_str());
        return {};
    }
    return name;
}

} // namespace

std::string makeHistoryKey(const std::string &database)
{
    const std::string path = historyKeyPath(database);
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0)
        return {};
    if (errno != ENOENT)
        return failure(path, errno);
    unsigned char bytes[KeyBytes];
    try {
        fillRandom(bytes, sizeof bytes);
    } catch (const PlatformError &e) {
        return path + ": no key made: " + e.what();
    }
    std::string problem;
    const std::string temporary = writeTemporary(path, keyText(bytes, sizeof bytes) + "\n", problem);
    if (temporary.empty())
        return problem;
    // A link, unlike a rename, never replaces: should another start have
    // made the key meanwhile, that one stays and this one goes.
    const int linked = ::link(temporary.c_str(), path.c_str());
    const int code = errno;
    ::unlink(temporary.c_str());
    if (linked != 0 && code != EEXIST)
        return failure(path, code);
    // The new name lasts once the directory is on the disk too.
    const std::string directory = std::filesystem::path(path).parent_path().string();
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return {};
}
