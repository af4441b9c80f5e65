/*
 * Wraps the Winsock calls for IPv4 datagram sockets so that socket failures come back as error
 * codes. A socket is opened, then bound, given options or joined to a group, and at last closed;
 * the caller owns the SOCKET throughout. Protocol and port lookups keep their answers in static
 * maps that have no lock, so calls to either lookup must not overlap between threads.
 */
#include "winsockcall.h"

#include "platformerror.h"
#include "win32error.h"

#include <ws2tcpip.h>

#include <cstring>
#include <map>

// The program links ws2_32, whose IP-level options are numbered as
// ws2tcpip.h numbers them; wsock32's older numbers (winsock.h: 2, 3 and 5)
// would set other options there without a word.
static_assert(IP_MULTICAST_IF == 9 && IP_MULTICAST_TTL == 10 && IP_ADD_MEMBERSHIP == 12);

namespace {

// Digits only, as a port number: no sign, no blanks, no other base.
uint16_t decimalPort(const std::string &text)
{
    const auto invalid = [&](const char *what) {
        return ConvertError("'" + text + "' is not a valid " + what);
    };
    if (text.empty())
        throw invalid("integer value");
    uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            throw invalid("integer value");
        value = value * 10 + uint32_t(c - '0');
        // Checked after each digit, so value is at most 65535 before the next step and 655359
        // after it, and cannot wrap. "65536" is refused at its last digit, when 6553 becomes
        // 65536.
        if (value > 65535)
            throw invalid("port number");
    }
    return uint16_t(value);
}

// The argument is evaluated first, so the error code is read straight after the call it belongs
// to, before another Winsock call can replace it.
int lastError(bool failed)
{
    return failed ? WSAGetLastError() : 0;
}

} // namespace

namespace WinsockCall {

std::optional<int> protocolNumber(const char *protocol)
{
    // The databases are files read on every call; an announcement asks 253
    // times, so each answer is kept for the program's run.
    static std::map<std::string, std::optional<int>> known;
    const auto [entry, isNew] = known.try_emplace(protocol);
    // A name that is not found keeps its empty entry, so a miss is remembered as well and not
    // looked up again.
    if (isNew) {
        if (const protoent *found = getprotobyname(protocol))
            entry->second = found->p_proto;
    }
    return entry->second;
}

uint16_t port(const std::string &port, const char *protocol)
{
    static std::map<std::pair<std::string, std::string>, uint16_t> known;
    const auto key = std::make_pair(port, std::string(protocol));
    if (const auto hit = known.find(key); hit != known.end())
        return hit->second;
    const servent *service = getservbyname(port.c_str(), protocol);
    // The services database is asked first, and digits are read only when it has no such name.
    // s_port is in network byte order, hence ntohs. When decimalPort throws, nothing is stored,
    // and the same text is tried afresh next time.
    const uint16_t result = service ? ntohs(uint16_t(service->s_port)) : decimalPort(port);
    known.emplace(key, result);
    return result;
}

SOCKET openDatagramSocket(int protocol, int &error)
{
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, protocol);
    error = lastError(s == INVALID_SOCKET);
    return s;
}

int bindAnyAddress(SOCKET socket, uint16_t port)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Port 0 lets the system choose a free port, which localPort can report afterwards.
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    return lastError(bind(socket, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0);
}

int setOption(SOCKET socket, int option, const void *value, int length)
{
    return lastError(
        setsockopt(socket, SOL_SOCKET, option, static_cast<const char *>(value), length) != 0);
}

int setIpOption(SOCKET socket, int option, const void *value, int length)
{
    return lastError(
        setsockopt(socket, IPPROTO_IP, option, static_cast<const char *>(value), length) != 0);
}

int joinGroup(SOCKET socket, in_addr group, in_addr interfaceAddress)
{
    ip_mreq membership{};
    membership.imr_multiaddr = group;
    membership.imr_interface = interfaceAddress;
    return setIpOption(socket, IP_ADD_MEMBERSHIP, &membership, sizeof membership);
}

int setMulticastSending(SOCKET socket, in_addr interfaceAddress, int ttl)
{
    // The interface comes first; if it is refused, the time-to-live is left as it was and the
    // first error is returned.
    if (const int failure =
            setIpOption(socket, IP_MULTICAST_IF, &interfaceAddress, sizeof interfaceAddress))
        return failure;
    const DWORD hops = DWORD(ttl);
    return setIpOption(socket, IP_MULTICAST_TTL, &hops, sizeof hops);
}

int closeSocket(SOCKET socket)
{
    // An unconnected datagram socket answers WSAENOTCONN but is shut down
    // all the same; that is no failure of the close.
    int failure = lastError(shutdown(socket, SD_BOTH) != 0);
    if (failure == WSAENOTCONN)
        failure = 0;
    const linger immediate{1, 0};
    // The call stands in the initialiser of the if, so it runs even after an earlier failure; the
    // condition only decides whether its error is kept. The socket is thus closed in every case,
    // and the first error is the one returned.
    if (const int error = setOption(socket, SO_LINGER, &immediate, sizeof immediate); !failure)
        failure = error;
    if (const int error = lastError(closesocket(socket) != 0); !failure)
        failure = error;
    return failure;
}

std::string hostName(int &error)
{
    char name[129] = {}; // at most 128 characters and a NUL
    // Winsock is offered one byte less than the buffer holds, so the last byte stays zero and the
    // text is terminated.
    error = lastError(gethostname(name, sizeof name - 1) != 0);
    return error ? std::string() : std::string(name);
}

std::optional<in_addr> resolveIPv4(const std::string &name, int &error)
{
    const hostent *host = gethostbyname(name.c_str());
    error = lastError(host == nullptr);
    // A name that resolves without an IPv4 address gives nothing while error stays 0, so the
    // optional has to be tested, not error alone.
    if (!host || host->h_addrtype != AF_INET || !host->h_addr_list[0])
        return std::nullopt;
    in_addr address{};
    // The hostent belongs to Winsock and may be overwritten by the next lookup, so the address is
    // copied out.
    std::memcpy(&address, host->h_addr_list[0], sizeof address);
    return address;
}

std::string dotted(const in_addr &address)
{
    return inet_ntoa(address);
}

uint16_t localPort(SOCKET socket)
{
    sockaddr_in local{};
    int length = sizeof local;
    // 0 stands for no known port, as with a socket that is not bound yet, for which getsockname
    // fails.
    if (socket == INVALID_SOCKET
        || getsockname(socket, reinterpret_cast<sockaddr *>(&local), &length) != 0
        || local.sin_family != AF_INET)
        return 0;
    return ntohs(local.sin_port);
}

std::string errorText(int code)
{
    return win32ErrorText(DWORD(code));
}

} // namespace WinsockCall
