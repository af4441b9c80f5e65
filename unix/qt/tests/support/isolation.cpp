/*
 * Gives a test process private kernel namespaces, then changes mounts, addresses and the host name
 * inside them. The isolate functions must succeed first, since the other calls act on whichever
 * namespaces the process is in. Each step reports failure as false and leaves earlier steps in
 * force.
 */
#include "isolation.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool bringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // Reads the current flags first because SIOCSIFFLAGS replaces the whole set, not just IFF_UP.
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool isolateNetwork()
{
    return ::unshare(CLONE_NEWNET | CLONE_NEWUTS) == 0 && bringLoopbackUp();
}

bool isolateMounts()
{
    // A new mount namespace keeps the propagation type of its mounts, so shared ones are made
    // private recursively, or later mounts could spread outside.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool mountTmpfs(const std::string &directory, int kibibytes, bool readOnly)
{
    const std::string options = "size=" + std::to_string(kibibytes) + "k";
    if (::mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) != 0)
        return false;
    return !readOnly || ::mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool setHostName(const std::string &name)
{
    return ::sethostname(name.data(), name.size()) == 0;
}

bool addLoopbackAddress(const std::string &address, int prefixLength)
{
    const std::string command = "ip addr add " + address + "/" + std::to_string(prefixLength)
                                + " dev lo >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}
