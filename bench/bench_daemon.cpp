// The daemon's two busy paths, each beside the bare system calls that the
// same work needs, so that the ratio of the two shows what our code adds:
//
// - one announcement: own spool file, server endpoint closed, one datagram to
//   each of 252 neighbours from port 513, server endpoint reopened;
// - the same with the reach "broadcast" (one datagram to the loopback's
//   broadcast address) and "multicast" (one to the group, the server joining
//   it at its reopen);
// - one reception: a datagram sent to port 513, read, converted and stored;
// - a burst: 10,000 datagrams a second for 10 s from 1,000 hosts, received by
//   the daemon in its event loop: the kernel's drops and the receiver's CPU
//   time per datagram, beside a bare poll/recvfrom/store loop.
//
// Every datagram stays inside a network namespace that this program makes for
// itself before it opens any socket; it refuses to run without one. The host
// is named "localhost" there, so the daemon's own address is 127.0.0.1 and
// its neighbours are 127.0.0.2..253 on the namespace's loopback, where nothing
// listens: the kernel drops each datagram with a port-unreachable, on both
// sides of each comparison alike. The spool directory is a fresh temporary
// directory, the working directory of the run.
//
// The bare baselines build their bytes by hand on purpose: they are the
// yardstick for the codec and the endpoints, not a second copy of them.
#include "errorreport.h"
#include "fixedsystemsource.h"
#include "isolation.h"
#include "pacedsender.h"
#include "rwhod.h"
#include "statusrecord.h"
#include "timebase.h"
#include "udpcounters.h"
#include "udpserver.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QSocketNotifier>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint16_t WhoPort = 513;
constexpr uint32_t Loopback = 0x7F000001;           // 127.0.0.1, the daemon's own address
constexpr uint32_t FirstNeighbour = 0x7F000002;     // 127.0.0.2
constexpr uint32_t LastNeighbour = 0x7F0000FD;      // 127.0.0.253
constexpr int NeighbourCount = int(LastNeighbour - FirstNeighbour + 1);
constexpr uint32_t LoopbackBroadcast = 0x7FFFFFFF;  // 127.255.255.255, of 127.0.0.1/8
constexpr uint32_t WhoGroup = 0xE0000103;           // 224.0.1.3
constexpr std::size_t DatagramSize = 84;            // header and one entry
constexpr const char *OwnSpoolFile = "whod.localhost";
constexpr const char *PeerSpoolFile = "whod.beta";

// ---------------------------------------------------------------------------
// The daemon under test, and what its handlers would have shown in a box.

FixedSystemSource systemSource;
std::unique_ptr<TRwhoServer> daemonWindow;
int boxesShown = 0;

// The window, created once for the whole run and set to the run state asked
// for; starting it announces once, which is outside every timing loop.
TRwhoServer &daemonIn(bool running)
{
    if (!daemonWindow) {
        systemSource.userName = "alice";
        systemSource.memory.dwMemoryLoad = 42;
        systemSource.ticks = 3600000;
        daemonWindow = std::make_unique<TRwhoServer>(systemSource);
    }
    if (running)
        daemonWindow->StartButtonClick();
    else
        daemonWindow->StopButtonClick();
    return *daemonWindow;
}

// Ends the benchmark with an error when a handler reported a failure since
// `before`: a figure for work that did not happen would mislead.
bool failedSince(benchmark::State &state, int before)
{
    if (boxesShown == before)
        return false;
    state.SkipWithError("the daemon reported a failure (see standard error)");
    return true;
}

// Deleting the closed endpoint's notifier is work the daemon does when it is
// back in its event loop; here that is done at once, inside the timing.
void deleteClosedNotifiers()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---------------------------------------------------------------------------
// Bare system calls.

sockaddr_in ipv4(uint32_t address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    return a;
}

const sockaddr *asAddress(const sockaddr_in &a)
{
    return reinterpret_cast<const sockaddr *>(&a);
}

// How a socket is let go of: a plain close(), or the sequence our endpoints
// use (shutdown both ways, zero linger, close).
enum class CloseSequence { Plain, ShutdownLinger };

bool closeSocket(int fd, CloseSequence sequence)
{
    if (sequence == CloseSequence::ShutdownLinger) {
        ::shutdown(fd, SHUT_RDWR); // ENOTCONN on an unconnected socket is expected
        const linger immediate{1, 0};
        if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate) != 0) {
            ::close(fd);
            return false;
        }
    }
    return ::close(fd) == 0;
}

// The server socket as the daemon opens it: broadcast allowed, port 513 on
// all local addresses, non-blocking. -1 on failure.
int openServerSocket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    const sockaddr_in any = ipv4(INADDR_ANY, WhoPort);
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0
        || ::bind(fd, asAddress(any), sizeof any) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void put32(uint8_t *at, uint32_t value, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (bigEndian ? 24 - 8 * i : 8 * i));
}

// The own 84-byte record, refreshed the way an announcement needs it: host
// name, uptime, load, the entry's login time. Header offsets as on the wire.
void fillOwnRecord(uint8_t *bytes, const char *hostName, uint32_t uptime, uint32_t load,
                   uint32_t now, bool bigEndian)
{
    bytes[0] = 1;
    bytes[1] = 1;
    put32(bytes + 4, uptime, bigEndian);
    std::strncpy(reinterpret_cast<char *>(bytes + 12), hostName, 32);
    put32(bytes + 44, load, bigEndian);
    std::memcpy(bytes + 60, "win95\0\0\0alice\0\0\0", 16);
    put32(bytes + 76, now - uptime, bigEndian);
}

// Create or truncate, write, close: the whole of a spool file write.
bool writeFilePlain(const char *name, const uint8_t *bytes, std::size_t size)
{
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes, size) == ssize_t(size);
    return ::close(fd) == 0 && written;
}

// The same with the checks our spool file write makes so that it never
// follows a link nor blocks on a FIFO: lstat, open without following, fstat,
// then truncate.
bool writeFileChecked(const char *name, const uint8_t *bytes, std::size_t size)
{
    struct stat existing{};
    if (::lstat(name, &existing) == 0 && !S_ISREG(existing.st_mode))
        return false;
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                          0644);
    if (fd < 0)
        return false;
    struct stat opened{};
    bool ok = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::ftruncate(fd, 0) == 0
              && ::write(fd, bytes, size) == ssize_t(size);
    return ::close(fd) == 0 && ok;
}

// The replacing write our spool files get: the record goes to a fresh file
// beside the name, which is then renamed over it, so a reader never sees a
// file cut short.
bool writeFileReplacing(const char *name, const uint8_t *bytes, std::size_t size)
{
    struct stat existing{};
    if (::lstat(name, &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
        return false;
    char temporary[] = ".whod-XXXXXX";
    const int fd = ::mkostemp(temporary, O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0644) == 0 && ::write(fd, bytes, size) == ssize_t(size);
    ok = ::close(fd) == 0 && ok && ::rename(temporary, name) == 0;
    if (!ok)
        ::unlink(temporary);
    return ok;
}

// How a bare reception stores its record.
enum class BareStore { Plain = 0, Checked = 1, Replacing = 2 };

bool storeBare(BareStore store, const char *name, const uint8_t *bytes, std::size_t size)
{
    switch (store) {
    case BareStore::Checked:
        return writeFileChecked(name, bytes, size);
    case BareStore::Replacing:
        return writeFileReplacing(name, bytes, size);
    case BareStore::Plain:
        break;
    }
    return writeFilePlain(name, bytes, size);
}

// One announcement in bare system calls. `server` is the open server socket;
// it is closed and reopened. Returns false at the first failure.
bool announceBare(int &server, CloseSequence sequence)
{
    std::array<char, 129> hostName{};
    if (::gethostname(hostName.data(), hostName.size() - 1) != 0)
        return false;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const uint32_t uptime = 3600;

    std::array<uint8_t, DatagramSize> spool{};
    fillOwnRecord(spool.data(), hostName.data(), uptime, 42, uint32_t(now.tv_sec), false);
    if (!writeFilePlain(OwnSpoolFile, spool.data(), spool.size()))
        return false;
    std::array<uint8_t, DatagramSize> datagram{};
    fillOwnRecord(datagram.data(), hostName.data(), uptime, 42, uint32_t(now.tv_sec), true);

    const bool closed = closeSocket(server, sequence);
    server = -1;
    if (!closed)
        return false;
    const sockaddr_in local = ipv4(INADDR_ANY, WhoPort);
    for (uint32_t address = FirstNeighbour; address <= LastNeighbour; ++address) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const sockaddr_in neighbour = ipv4(address, WhoPort);
        const bool sent = ::bind(fd, asAddress(local), sizeof local) == 0
                          && ::connect(fd, asAddress(neighbour), sizeof neighbour) == 0
                          && ::send(fd, datagram.data(), datagram.size(), 0) == ssize_t(datagram.size());
        if (!closeSocket(fd, sequence) || !sent)
            return false;
    }
    server = openServerSocket();
    return server >= 0;
}

// A datagram as a peer "beta" sends it: one entry, network byte order.
std::vector<uint8_t> peerDatagram()
{
    StatusRecord record;
    record.wd_vers = 1;
    record.wd_type = 1;
    record.wd_sendtime = 3723;
    setFieldText(record.wd_hostname, "beta");
    record.wd_loadav = {37, 22, 11};
    setFieldText(record.wd_we[0].out_line, "win95");
    setFieldText(record.wd_we[0].out_name, "bob");
    record.wd_we[0].out_time = 1709290677;
    std::vector<uint8_t> bytes(recordLength(1));
    encodeRecord(record, 1, ByteOrder::Network, bytes);
    return bytes;
}

// A plain socket of the benchmark's own, from which the peer's datagrams go
// to the daemon's port 513 on 127.0.0.1.
class PeerSocket
{
public:
    PeerSocket() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~PeerSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PeerSocket(const PeerSocket &) = delete;
    PeerSocket &operator=(const PeerSocket &) = delete;

    bool send(const std::vector<uint8_t> &bytes) const
    {
        return ::sendto(m_fd, bytes.data(), bytes.size(), 0, asAddress(m_daemon), sizeof m_daemon)
               == ssize_t(bytes.size());
    }

private:
    int m_fd;
    sockaddr_in m_daemon = ipv4(Loopback, WhoPort);
};

uint32_t get32BigEndian(const uint8_t *at)
{
    uint32_t value;
    std::memcpy(&value, at, 4);
    return ntohl(value);
}

// One reception in bare system calls: read, check the host name, convert the
// header's and the whole entries' numbers, stamp the time, store.
bool receiveBare(int server, BareStore store)
{
    std::array<uint8_t, MaxRecordSize> buffer{};
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t n = ::recvfrom(server, buffer.data(), buffer.size(), MSG_TRUNC,
                                 reinterpret_cast<sockaddr *>(&sender), &senderLength);
    if (n < ssize_t(HeaderSize) || n > ssize_t(buffer.size()))
        return false;

    char name[5 + 32 + 1] = "whod.";
    std::size_t length = 0;
    for (; length < 32 && buffer[12 + length] != 0; ++length) {
        const uint8_t c = buffer[12 + length];
        if (c < 0x20 || c > 0x7E || c == '\\' || c == '/' || c == ':')
            return false;
        name[5 + length] = char(c);
    }
    if (length == 0)
        return false;
    name[5 + length] = '\0';

    const auto swap = [&](std::size_t offset) { put32(&buffer[offset], get32BigEndian(&buffer[offset]), false); };
    swap(4);
    for (std::size_t offset = 44; offset < HeaderSize; offset += 4)
        swap(offset);
    for (std::size_t entry = HeaderSize; entry + EntrySize <= std::size_t(n); entry += EntrySize) {
        swap(entry + 16);
        swap(entry + 20);
    }
    put32(&buffer[8], uint32_t(std::time(nullptr)), false);

    return storeBare(store, name, buffer.data(), std::size_t(n));
}

// One announcement with the reach `broadcast` or `multicast` in bare system
// calls: the own spool file, the server closed, one socket with its option
// bound to port 513 and sending once, the server reopened (joining the group
// for multicast).
bool announceOneBare(int &server, bool multicast)
{
    std::array<char, 129> hostName{};
    if (::gethostname(hostName.data(), hostName.size() - 1) != 0)
        return false;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::array<uint8_t, DatagramSize> spool{};
    fillOwnRecord(spool.data(), hostName.data(), 3600, 42, uint32_t(now.tv_sec), false);
    if (!writeFilePlain(OwnSpoolFile, spool.data(), spool.size()))
        return false;
    std::array<uint8_t, DatagramSize> datagram{};
    fillOwnRecord(datagram.data(), hostName.data(), 3600, 42, uint32_t(now.tv_sec), true);

    const bool closed = closeSocket(server, CloseSequence::ShutdownLinger);
    server = -1;
    if (!closed)
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    const int ttl = 1;
    const in_addr interface{htonl(Loopback)};
    const bool option =
        multicast ? ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) == 0
                        && ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0
                  : ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
    const sockaddr_in local = ipv4(INADDR_ANY, WhoPort);
    const sockaddr_in target = ipv4(multicast ? WhoGroup : LoopbackBroadcast, WhoPort);
    const bool sent = option && ::bind(fd, asAddress(local), sizeof local) == 0
                      && ::connect(fd, asAddress(target), sizeof target) == 0
                      && ::send(fd, datagram.data(), datagram.size(), 0) == ssize_t(datagram.size());
    if (!closeSocket(fd, CloseSequence::ShutdownLinger) || !sent)
        return false;
    server = openServerSocket();
    if (server < 0 || !multicast)
        return server >= 0;
    const ip_mreq membership{{htonl(WhoGroup)}, interface};
    return ::setsockopt(server, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
}

// ---------------------------------------------------------------------------
// Announcement.

void BM_Announcement(benchmark::State &state)
{
    TRwhoServer &daemon = daemonIn(true);
    if (daemon.Daemon->NeighborCount != NeighbourCount) {
        state.SkipWithError("the daemon does not see 252 neighbours");
        return;
    }
    const int before = boxesShown;
    for (auto _ : state) {
        daemon.UpdateData();
        deleteClosedNotifiers();
    }
    if (failedSince(state, before))
        return;
    if (!daemon.UDPRwhod->isOpen())
        state.SkipWithError("the server endpoint did not reopen");
    state.SetItemsProcessed(int64_t(state.iterations()) * NeighbourCount);
}
BENCHMARK(BM_Announcement)->Unit(benchmark::kMicrosecond);

// Arg: 0 closes each socket with close() alone, 1 with the endpoints' close
// sequence (shutdown, zero linger, close).
void BM_AnnouncementBareSyscalls(benchmark::State &state)
{
    daemonIn(false); // port 513 must be free
    const auto sequence = state.range(0) ? CloseSequence::ShutdownLinger : CloseSequence::Plain;
    int server = openServerSocket();
    if (server < 0) {
        state.SkipWithError(std::strerror(errno));
        return;
    }
    bool ok = true;
    for (auto _ : state) {
        if (!announceBare(server, sequence)) {
            ok = false;
            break;
        }
    }
    const int failure = errno;
    if (server >= 0)
        ::close(server);
    if (!ok) {
        state.SkipWithError(std::strerror(failure));
        return;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * NeighbourCount);
}
BENCHMARK(BM_AnnouncementBareSyscalls)->ArgName("shutdown_linger")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Arg: 0 the reach "broadcast", 1 "multicast". A window of its own, made for
// the run and gone after it; the default one is stopped meanwhile, since both
// take port 513.
void BM_AnnouncementOneDatagram(benchmark::State &state)
{
    const bool multicast = state.range(0) == 1;
    daemonIn(false);
    const int before = boxesShown;
    auto daemon = std::make_unique<TRwhoServer>(systemSource, multicast ? "multicast" : "broadcast");
    const std::vector<SendTarget> &targets = daemon->Daemon->Targets;
    const std::string expected = multicast ? "224.0.1.3" : "127.255.255.255";
    if (!daemon->started() || targets.size() != 1 || targets[0].address != expected) {
        state.SkipWithError(("the daemon does not announce to " + expected + " alone").c_str());
        return;
    }
    for (auto _ : state) {
        daemon->UpdateData();
        deleteClosedNotifiers();
    }
    const bool reopened = daemon->UDPRwhod->isOpen();
    daemon.reset();
    deleteClosedNotifiers();
    if (failedSince(state, before))
        return;
    if (!reopened)
        state.SkipWithError("the server endpoint did not reopen");
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_AnnouncementOneDatagram)->ArgName("multicast")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_AnnouncementOneDatagramBareSyscalls(benchmark::State &state)
{
    daemonIn(false);
    int server = openServerSocket();
    if (server < 0) {
        state.SkipWithError(std::strerror(errno));
        return;
    }
    bool ok = true;
    for (auto _ : state) {
        if (!announceOneBare(server, state.range(0) == 1)) {
            ok = false;
            break;
        }
    }
    const int failure = errno;
    if (server >= 0)
        ::close(server);
    if (!ok) {
        state.SkipWithError(std::strerror(failure));
        return;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_AnnouncementOneDatagramBareSyscalls)->ArgName("multicast")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// Reception. Both sides include the sendto that brings the datagram, so the
// ratio is of whole round trips; the daemon's handler is called directly
// with its server's socket, as its read notification would.

void BM_Reception(benchmark::State &state)
{
    TRwhoServer &daemon = daemonIn(true);
    const PeerSocket peer;
    const std::vector<uint8_t> datagram = peerDatagram();
    const int before = boxesShown;
    bool sent = true;
    for (auto _ : state) {
        sent = peer.send(datagram);
        if (!sent)
            break;
        daemon.UDPRwhodData(daemon.UDPRwhod->socketHandle());
    }
    if (!sent) {
        state.SkipWithError(std::strerror(errno));
        return;
    }
    if (failedSince(state, before))
        return;
    if (std::filesystem::file_size(PeerSpoolFile) != datagram.size())
        state.SkipWithError("the spool file does not hold the datagram");
}
BENCHMARK(BM_Reception)->Unit(benchmark::kMicrosecond);

// Arg: 0 stores with open(O_CREAT | O_TRUNC), write, close; 1 adds the
// checks our spool file write makes (lstat, O_NOFOLLOW, fstat, ftruncate).
void BM_ReceptionBareSyscalls(benchmark::State &state)
{
    daemonIn(false); // port 513 must be free
    const auto store = BareStore(state.range(0));
    const int server = openServerSocket();
    if (server < 0) {
        state.SkipWithError(std::strerror(errno));
        return;
    }
    const PeerSocket peer;
    const std::vector<uint8_t> datagram = peerDatagram();
    bool ok = true;
    for (auto _ : state) {
        if (!peer.send(datagram) || !receiveBare(server, store)) {
            ok = false;
            break;
        }
    }
    const int failure = errno;
    ::close(server);
    if (!ok)
        state.SkipWithError(std::strerror(failure));
}
// store: 0 plain create-or-truncate, 1 the same with the link and FIFO
// checks, 2 a fresh file renamed over the name, as ours stores.
BENCHMARK(BM_ReceptionBareSyscalls)->ArgName("store")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// Burst. A sender thread in this namespace sends 10,000 valid 84-byte
// records a second for 10 s, cycling through 1,000 host names, to port 513
// on 127.0.0.1. Counters: datagrams sent, read by the receiver, dropped by
// the kernel for a full receive queue, and the receiver thread's CPU time per
// datagram read (the sender's own CPU is not counted).

constexpr int BurstRate = 10000;
constexpr int BurstTotal = 100000;
constexpr int BurstHosts = 1000;

std::vector<std::vector<uint8_t>> burstDatagrams()
{
    std::vector<std::vector<uint8_t>> datagrams;
    const std::vector<uint8_t> model = peerDatagram();
    for (int i = 0; i < BurstHosts; ++i) {
        std::vector<uint8_t> d = model;
        const std::string name = "host" + std::to_string(1000 + i).substr(1);
        std::fill(d.begin() + 12, d.begin() + 44, 0);
        std::copy(name.begin(), name.end(), d.begin() + 12);
        datagrams.push_back(std::move(d));
    }
    return datagrams;
}

double threadCpuSeconds()
{
    timespec used{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

bool nothingWaiting(int fd)
{
    int bytes = 0;
    return ::ioctl(fd, SIOCINQ, &bytes) == 0 && bytes == 0;
}

// What one burst cost the receiver; the sender is made and run by `receive`.
struct BurstFigures
{
    int sent = 0;
    UdpCounters before = readUdpCounters();
    UdpCounters after;
    double cpuSeconds = 0;
};

void reportBurst(benchmark::State &state, const BurstFigures &f)
{
    const int64_t read = f.after.inDatagrams - f.before.inDatagrams;
    state.counters["sent"] = double(f.sent);
    state.counters["read"] = double(read);
    state.counters["dropped"] = double(f.after.receiveBufferErrors - f.before.receiveBufferErrors);
    state.counters["cpu_us_per_datagram"] = read > 0 ? f.cpuSeconds * 1e6 / double(read) : 0;
    if (f.sent != BurstTotal)
        state.SkipWithError("the sender could not send them all");
}

void BM_ReceptionBurst(benchmark::State &state)
{
    TRwhoServer &daemon = daemonIn(true);
    daemon.RwhoTimer->stop(); // no announcement closes the endpoint meanwhile
    const int before = boxesShown;
    for (auto _ : state) {
        BurstFigures figures;
        PacedSender sender(ipv4(Loopback, WhoPort), burstDatagrams(), BurstRate, BurstTotal);
        const double cpu = threadCpuSeconds();
        sender.start();
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (sender.done() && nothingWaiting(daemon.UDPRwhod->socketHandle()))
                loop.quit();
        });
        check.start(10);
        loop.exec();
        figures.cpuSeconds = threadCpuSeconds() - cpu;
        figures.after = readUdpCounters();
        figures.sent = sender.join();
        reportBurst(state, figures);
    }
    daemon.RwhoTimer->start();
    failedSince(state, before);
}
BENCHMARK(BM_ReceptionBurst)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same burst read by a bare loop: poll, then recvfrom and store until
// nothing is waiting, on a socket with the daemon's receive queue. Arg: 0
// stores with open/write/close, 1 with the daemon's checked write.
void BM_ReceptionBurstBareSyscalls(benchmark::State &state)
{
    daemonIn(false); // port 513 must be free
    const auto store = BareStore(state.range(0));
    const int server = openServerSocket();
    if (server < 0) {
        state.SkipWithError(std::strerror(errno));
        return;
    }
    const int queue = UdpServer::ReceiveQueueBytes / 2;
    ::setsockopt(server, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue);
    for (auto _ : state) {
        BurstFigures figures;
        PacedSender sender(ipv4(Loopback, WhoPort), burstDatagrams(), BurstRate, BurstTotal);
        const double cpu = threadCpuSeconds();
        sender.start();
        while (!sender.done() || !nothingWaiting(server)) {
            pollfd waiting{server, POLLIN, 0};
            if (::poll(&waiting, 1, 10) == 1) {
                while (receiveBare(server, store)) {
                }
            }
        }
        figures.cpuSeconds = threadCpuSeconds() - cpu;
        figures.after = readUdpCounters();
        figures.sent = sender.join();
        reportBurst(state, figures);
    }
    ::close(server);
}
BENCHMARK(BM_ReceptionBurstBareSyscalls)->ArgName("store")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------

bool allowMulticastOnLoopback()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_MULTICAST;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Only loopback neighbours may be addressed, whatever the resolver said.
bool neighboursAreLoopback(const TRwhoServer &daemon)
{
    for (int i = 0; i < daemon.Daemon->NeighborCount; ++i) {
        if (daemon.Daemon->Neighbors[std::size_t(i)].Address.rfind("127.0.0.", 0) != 0)
            return false;
    }
    return daemon.Daemon->NeighborCount > 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Before any socket exists: every datagram of this program stays in here.
    if (!isolateNetwork()) {
        std::fprintf(stderr, "bench_daemon: cannot make a private network namespace (root needed)\n");
        return EXIT_FAILURE;
    }
    // The loopback carries the group here, as an office's interface does.
    if (!allowMulticastOnLoopback()) {
        std::fprintf(stderr, "bench_daemon: cannot let the loopback carry multicast\n");
        return EXIT_FAILURE;
    }
    if (!setHostName("localhost")) {
        std::fprintf(stderr, "bench_daemon: cannot name the namespace's host\n");
        return EXIT_FAILURE;
    }
    // TMPDIR may point elsewhere, e.g. to a tmpfs to leave the disk out.
    const char *temporary = std::getenv("TMPDIR");
    std::string spoolTemplate = std::string(temporary && *temporary ? temporary : "/tmp")
                                + "/tavrin-bench-XXXXXX";
    const char *spool = ::mkdtemp(spoolTemplate.data());
    if (!spool || ::chdir(spool) != 0) {
        std::perror("bench_daemon: spool directory");
        return EXIT_FAILURE;
    }

    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("bench_daemon"));
    TimeBaseStartup();
    // A box would wait for a click nobody gives; count it instead (the
    // report also goes to standard error).
    ErrorReport::setPresenter([](const ErrorReport::Box &) { ++boxesShown; });

    int status = EXIT_SUCCESS;
    // The window's first announcement goes out as it is created: check where
    // the neighbours are before it does.
    UdpServer probe;
    if (probe.localAddress() != "127.0.0.1") {
        std::fprintf(stderr, "bench_daemon: \"localhost\" does not resolve to 127.0.0.1\n");
        status = EXIT_FAILURE;
    } else if (!neighboursAreLoopback(daemonIn(true))) {
        std::fprintf(stderr, "bench_daemon: neighbours outside 127.0.0.0/8; not running\n");
        status = EXIT_FAILURE;
    } else {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            status = EXIT_FAILURE;
        else
            benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }

    daemonWindow.reset();
    deleteClosedNotifiers();
    std::error_code ignored;
    std::filesystem::remove_all(spool, ignored);
    return status;
}
