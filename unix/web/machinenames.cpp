/*
 * Asks the system for the host name on every call, but the resolver only when that name differs
 * from the cached one; one mutex guards the cache for all threads.
 */
#include "machinenames.h"

#include <netdb.h>
#include <unistd.h>

#include <climits>
#include <mutex>

std::string hostName()
{
    // The last byte stays zero, so a name cut short still ends.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

namespace {

std::vector<std::string> namesOf(const std::string &host)
{
    std::vector<std::string> names{host};
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
        if (found && found->ai_canonname && host != found->ai_canonname)
            names.emplace_back(found->ai_canonname);
        ::freeaddrinfo(found);
    }
    return names;
}

} // namespace

std::vector<std::string> machineNames()
{
    static std::mutex guard;
    static std::string cachedHost;
    static std::vector<std::string> cached;
    const std::string host = hostName();
    if (host.empty())
        return {};
    const std::lock_guard lock(guard);
    if (host != cachedHost) {
        // Filled before cachedHost is set: should the lookup throw, the next call tries again.
        cached = namesOf(host);
        cachedHost = host;
    }
    return cached;
}
