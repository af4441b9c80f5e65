// The protocol and service lookups against databases that change while the
// program runs: each lookup must see the database as it is now. The changes
// are bind mounts over /etc/services and /etc/protocols in a child process's
// own mount namespace, which nothing else sees.
#include "platformerror.h"
#include "servicelookup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Writes `text` to a new file and returns its name.
std::string scratchFile(const std::string &text)
{
    char name[] = "/tmp/tavrin-db-XXXXXX";
    const int fd = ::mkstemp(name);
    const ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
    return name;
}

bool mountOver(const std::string &file, const char *target)
{
    return ::mount(file.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
}

// Runs `body` in a child with a mount namespace of its own and returns what
// it returned.
std::string inPrivateMounts(const std::function<std::string()> &body)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const std::string result = ::unshare(CLONE_NEWNS) == 0
                                           && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                                       ? body()
                                       : "no private mount namespace";
        const ssize_t ignored = ::write(channel[1], result.data(), result.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string result;
    char buffer[256];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, std::size_t(n));
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    return result;
}

std::string whoPort()
{
    try {
        return std::to_string(ServiceLookup::port(QStringLiteral("who"), "udp"));
    } catch (const ConvertError &error) {
        return error.what();
    }
}

std::string udpNumber()
{
    const std::optional<int> number = ServiceLookup::protocolNumber("udp");
    return number ? std::to_string(*number) : "none";
}

TEST(ServiceLookup, EachLookupSeesTheDatabaseAsItIsNow)
{
    const std::string movedWho = scratchFile("who\t\t5130/udp\t\twhod\n");
    const std::string noUdp = scratchFile("ip\t0\tIP\ntcp\t6\tTCP\n");
    const std::string seen = inPrivateMounts([&] {
        std::string steps = whoPort() + " " + udpNumber();
        if (!mountOver(movedWho, "/etc/services") || !mountOver(noUdp, "/etc/protocols"))
            return steps + " no bind mount";
        steps += " | " + whoPort() + " " + udpNumber();
        ::umount("/etc/services");
        ::umount("/etc/protocols");
        return steps + " | " + whoPort() + " " + udpNumber();
    });
    ::unlink(movedWho.c_str());
    ::unlink(noUdp.c_str());
    EXPECT_EQ(seen, "513 17 | 5130 none | 513 17");
}

TEST(ServiceLookup, AServiceTheDatabaseLacksIsReadAsANumberOrFails)
{
    const std::string empty = scratchFile("");
    const std::string seen = inPrivateMounts([&] {
        if (!mountOver(empty, "/etc/services"))
            return std::string("no bind mount");
        return whoPort() + " | " + std::to_string(ServiceLookup::port(QStringLiteral("1024"), "udp"));
    });
    ::unlink(empty.c_str());
    EXPECT_EQ(seen, "'who' is not a valid integer value | 1024");
}

} // namespace
