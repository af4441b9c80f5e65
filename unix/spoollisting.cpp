#include "spoollisting.h"

#include "platformerror.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace {

constexpr char Prefix[] = "whod.";
constexpr std::size_t PrefixLength = sizeof Prefix - 1;

unsigned char lower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool matchesMask(const char *name)
{
    for (std::size_t i = 0; i < PrefixLength; ++i) {
        if (name[i] == '\0' || lower(static_cast<unsigned char>(name[i])) != Prefix[i])
            return false;
    }
    return true;
}

// The entry's type from readdir when the file system gives it; links and
// unknown types are asked of stat, which follows the link.
bool isRegularFile(DIR *dir, const dirent *entry)
{
    if (entry->d_type == DT_REG)
        return true;
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
        return false;
    struct stat info{};
    return ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
}

struct DirCloser
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};

} // namespace

std::vector<std::string> listSpoolFiles(const std::string &directory)
{
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
    if (!dir)
        throw IoError::fromErrno(directory, errno);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent *entry = ::readdir(dir.get())) {
        // A name beginning with "whod." is never a hidden (dot) file.
        if (matchesMask(entry->d_name) && isRegularFile(dir.get(), entry))
            names.emplace_back(entry->d_name);
        errno = 0;
    }
    if (errno != 0)
        throw IoError::fromErrno(directory, errno);
    std::sort(names.begin(), names.end(), spoolNameLess);
    return names;
}
