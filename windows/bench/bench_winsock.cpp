// One announcement to 252 neighbours and one stored reception, through the
// Winsock endpoints and TRwhoDaemon, beside the same Winsock and Win32 calls
// made bare. Runs under wine in a private network namespace
// (windows/tests/netns/run-in-netns.sh): the host is tvwinhost, 127.0.1.1, so
// its /24 neighbours are loopback addresses.
#include "trwhodaemon.h"
#include "timebase.h"
#include "udpclient.h"
#include "udpserver.h"
#include "windowssystemsource.h"
#include "winsockstartup.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Both servers are given this message, but main pumps no messages and calls the reception itself,
// so dispatching is no part of what is timed.
constexpr UINT SocketMessage = WM_APP + 1;
// main stops unless the daemon finds exactly this many, so that the report's label stays true.
constexpr int Neighbours = 252;

double nowMs()
{
    // Ticks over ticks per second: 25,000 ticks at 10,000,000 a second make 2.5 ms.
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return double(counter.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

struct Timed
{
    std::function<void()> prepare; // untimed, before each run
    std::function<void()> work;
    std::vector<double> times;

    void run()
    {
        prepare();
        const double start = nowMs();
        work();
        times.push_back(nowMs() - start);
    }
    // Sorts the times in place, so their order by run is lost. The middle of 9 is index 4, the
    // fifth smallest; an even count gives the upper of the two middle ones.
    double median()
    {
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }
};

// Ours and bare take turns, after one untimed warm-up each, so that the load
// of a shared machine falls on both alike.
void alternate(int runs, Timed &ours, Timed &bare)
{
    ours.run();
    bare.run();
    // run() has recorded the warm-ups as well; dropping them keeps first-time costs out of the
    // medians.
    ours.times.clear();
    bare.times.clear();
    for (int i = 0; i < runs; ++i) {
        ours.run();
        bare.run();
    }
}

sockaddr_in address(const char *dotted, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(dotted);
    return a;
}

SOCKET openServerBare(HWND window)
{
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&on), sizeof on);
    const int size = UdpServer::ReceiveBufferSize;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&size), sizeof size);
    // WSAAsyncSelect also makes the socket non-blocking, so recvfrom in receiveBare returns at
    // once when nothing is waiting.
    WSAAsyncSelect(s, window, SocketMessage, FD_READ);
    const sockaddr_in any = address("0.0.0.0", 513);
    bind(s, reinterpret_cast<const sockaddr *>(&any), sizeof any);
    return s;
}

void closeBare(SOCKET s, HWND window)
{
    // Only the server socket was tied to a window; the sending sockets pass nullptr and have no
    // notification to cancel.
    if (window)
        WSAAsyncSelect(s, window, 0, 0);
    shutdown(s, SD_BOTH);
    // Linger on with a timeout of zero, so that closesocket does not wait.
    const linger immediate{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&immediate), sizeof immediate);
    closesocket(s);
}

void writeFileBare(const char *name, const uint8_t *bytes, DWORD length)
{
    // Written under a temporary name and then moved over the old file, so that whoever opens the
    // final name meets a whole record, the old or the new.
    const HANDLE file = CreateFileA(".tmp-bare", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes, length, &written, nullptr);
    CloseHandle(file);
    MoveFileExA(".tmp-bare", name, MOVEFILE_REPLACE_EXISTING);
}

// Stores the host's own record, then sends it to each neighbour from a fresh socket bound to port
// 513. The server holds that port, so it is closed first and opened again at the end; the caller's
// handle is replaced through the reference.
void announceBare(SOCKET &server, HWND window, const std::vector<std::string> &neighbours)
{
    MEMORYSTATUS memory{};
    memory.dwLength = sizeof memory;
    GlobalMemoryStatus(&memory);
    std::array<uint8_t, 84> record{1, 1};
    writeFileBare("whod.tvwinhost", record.data(), DWORD(record.size()));
    closeBare(server, window);
    for (const std::string &neighbour : neighbours) {
        const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        const sockaddr_in local = address("0.0.0.0", 513);
        bind(s, reinterpret_cast<const sockaddr *>(&local), sizeof local);
        const sockaddr_in to = address(neighbour.c_str(), 513);
        connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        send(s, reinterpret_cast<const char *>(record.data()), int(record.size()), 0);
        closeBare(s, nullptr);
    }
    server = openServerBare(window);
}

// Sends one 84-byte record from a peer socket and waits until it is there.
void deliver(SOCKET peer, SOCKET server)
{
    std::array<uint8_t, 84> record{1, 1};
    // sizeof counts the NUL, so seven bytes go to offsets 12 to 18.
    const char name[] = "tvpeer";
    std::copy(name, name + sizeof name, record.begin() + 12);
    const sockaddr_in to = address("127.0.0.1", 513);
    sendto(peer, reinterpret_cast<const char *>(record.data()), int(record.size()), 0,
           reinterpret_cast<const sockaddr *>(&to), sizeof to);
    u_long waiting = 0;
    // Polls at most 1000 times, giving up the time slice between tries. When nothing has come by
    // then it returns all the same, and receiveBare stores nothing.
    for (int i = 0; i < 1000 && waiting == 0; ++i) {
        ioctlsocket(server, FIONREAD, &waiting);
        if (!waiting)
            Sleep(0);
    }
}

void receiveBare(SOCKET server)
{
    std::array<uint8_t, 1068> buffer{};
    sockaddr_in from{};
    int fromLength = sizeof from;
    const int n = recvfrom(server, reinterpret_cast<char *>(buffer.data()), int(buffer.size()), 0,
                           reinterpret_cast<sockaddr *>(&from), &fromLength);
    // Writes only the bytes that arrived, 84 for a record from deliver, not the whole buffer.
    if (n > 0)
        writeFileBare("whod.tvpeer", buffer.data(), DWORD(n));
}

void report(const char *what, double ours, double bare)
{
    // A ratio above 1 means ours took longer.
    std::printf("%-40s ours %8.3f ms   bare %8.3f ms   ratio %.2f\n", what, ours, bare, ours / bare);
}

} // namespace

int main(int argc, char **argv)
{
    // Both defaults are odd, so the median is a single middle run: index 4 of 9, index 100 of 201.
    const int announceRuns = argc > 1 ? std::atoi(argv[1]) : 9;
    const int receiveRuns = argc > 2 ? std::atoi(argv[2]) : 201;
    WinsockStartup winsock;
    if (!winsock.started())
        return 2;
    const auto spool = std::filesystem::temp_directory_path() / "tavrin-bench-spool";
    std::filesystem::create_directories(spool);
    // writeFileBare names its files without a directory, so the spool has to be the current one
    // before anything is stored.
    std::filesystem::current_path(spool);
    TimeBaseStartup();
    const HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        nullptr, nullptr);
    int errors = 0;
    // Counts what our server reports; the bare calls have no part in the total printed at the end.
    const auto count = [&errors](int, const std::string &) { ++errors; };
    UdpServer server(window, SocketMessage, nullptr, count);
    UdpClient client(nullptr);
    WindowsSystemSource system;
    TRwhoDaemon daemon(system, server, client, [](const std::string &) {});
    daemon.FormCreate();
    if (!server.isOpen() || daemon.NeighborCount != Neighbours) {
        std::fprintf(stderr, "not set up: %d neighbours\n", int(daemon.NeighborCount));
        return 1;
    }
    std::vector<std::string> neighbours;
    for (int i = 0; i < daemon.NeighborCount; ++i)
        neighbours.push_back(daemon.Neighbors[std::size_t(i)].Address);

    SOCKET bareServer = INVALID_SOCKET;
    // The two servers take turns on port 513, so each side closes the other's before opening its
    // own. The exchange marks the bare socket as gone, so that a second call does not close it
    // again.
    const auto useOurs = [&] {
        if (bareServer != INVALID_SOCKET)
            closeBare(std::exchange(bareServer, INVALID_SOCKET), window);
        if (!server.isOpen())
            server.open();
    };
    // Our server lets go of the port before the bare one binds it; a bare socket already open is
    // kept.
    const auto useBare = [&] {
        server.close();
        if (bareServer == INVALID_SOCKET)
            bareServer = openServerBare(window);
    };
    // The change of servers happens in the untimed part. announceBare works on bareServer itself,
    // so the socket it reopens is the one useOurs later closes.
    Timed ourAnnouncement{useOurs, [&] { daemon.UpdateData(); }, {}};
    Timed bareAnnouncement{useBare, [&] { announceBare(bareServer, window, neighbours); }, {}};
    alternate(announceRuns, ourAnnouncement, bareAnnouncement);
    report("announcement to 252 neighbours", ourAnnouncement.median(), bareAnnouncement.median());

    const SOCKET peer = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // deliver waits in the untimed part, so the timed call finds the record there and pays only
    // for reading and storing it.
    Timed ourReception{[&] { useOurs(); deliver(peer, server.socketHandle()); },
                       [&] { daemon.UDPRwhodData(SocketHandle(server.socketHandle())); }, {}};
    Timed bareReception{[&] { useBare(); deliver(peer, bareServer); },
                        [&] { receiveBare(bareServer); }, {}};
    alternate(receiveRuns, ourReception, bareReception);
    report("one reception stored", ourReception.median(), bareReception.median());
    // Closes the last bare socket, which the final bare run left open.
    useOurs();
    closesocket(peer);
    std::printf("socket errors reported: %d\n", errors);
    return 0;
}
