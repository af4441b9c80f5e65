// Binds a UDP port (default 513), waits for one datagram through a
// WSAAsyncSelect FD_READ window message, prints it and exits 0. Exits 2 when
// nothing came within the timeout, 1 on a socket error. Prints the names the
// host reports first, then "ready" once the socket is bound.
//   udp_proof.exe [port] [timeout_ms] [bind_address]
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

constexpr UINT kSocketMessage = WM_APP + 1;
// At file scope because windowProc reaches receiveOne without any pointer to the program's state.
SOCKET sock = INVALID_SOCKET;

// Needs WSAStartup to have succeeded, since gethostname and gethostbyname are Winsock calls.
void printNames() {
  wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  GetComputerNameW(computer, &size);
  char host[256] = {};
  gethostname(host, sizeof host);
  std::printf("GetComputerName=%ls\ngethostname=%s\n", computer, host);
  if (hostent* entry = gethostbyname(host)) {
    for (int i = 0; entry->h_addr_list[i] != nullptr; ++i) {
      in_addr address;
      // The list holds plain char pointers to addresses in network byte order, so the bytes are
      // copied into an in_addr rather than read through a cast.
      std::memcpy(&address, entry->h_addr_list[i], sizeof address);
      std::printf("gethostbyname=%s (%s)\n", inet_ntoa(address), entry->h_name);
    }
  } else {
    std::printf("gethostbyname failed: %d\n", WSAGetLastError());
  }
}

// Reads the waiting datagram and returns the program's exit code. One longer than 1500 bytes makes
// recvfrom fail with WSAEMSGSIZE and so gives 1.
int receiveOne() {
  char data[1500];
  sockaddr_in from{};
  int fromLength = sizeof from;
  const int n = recvfrom(sock, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n == SOCKET_ERROR) return 1;
  // The data carries no NUL of its own; the precision n stops the printing at the bytes received.
  std::printf("received %d bytes from %s:%u: %.*s\n", n, inet_ntoa(from.sin_addr), ntohs(from.sin_port), n, data);
  return 0;
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The low word of lParam names the socket event.
  if (message == kSocketMessage && WSAGETSELECTEVENT(lParam) == FD_READ) {
    std::printf("FD_READ message for socket %llu\n", static_cast<unsigned long long>(wParam));
    // The result travels in WM_QUIT's wParam to the end of wmain.
    PostQuitMessage(receiveOne());
    return 0;
  }
  if (message == WM_TIMER) {
    std::printf("timed out\n");
    PostQuitMessage(2);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND makeMessageWindow() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = windowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"UdpProof";
  RegisterClassW(&wc);
  // HWND_MESSAGE makes a message-only window: never shown, it exists to receive the socket and
  // timer messages.
  return CreateWindowW(L"UdpProof", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const unsigned port = argc > 1 ? static_cast<unsigned>(wcstoul(argv[1], nullptr, 10)) : 513;
  const UINT timeoutMs = argc > 2 ? static_cast<UINT>(wcstoul(argv[2], nullptr, 10)) : 10000;
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
  printNames();
  HWND window = makeMessageWindow();
  sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<u_short>(port));
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (argc > 3) InetPtonW(AF_INET, argv[3], &local.sin_addr);
  if (bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) == SOCKET_ERROR) {
    std::printf("bind failed: %d\n", WSAGetLastError());
    return 1;
  }
  // Also switches the socket to non-blocking. A datagram that arrived since bind is not missed:
  // FD_READ is posted at once when data is already queued.
  WSAAsyncSelect(sock, window, kSocketMessage, FD_READ);
  SetTimer(window, 1, timeoutMs, nullptr);
  std::printf("ready\n");
  // Output to a pipe is buffered, so without the flush a waiting parent process would not see
  // "ready" in time.
  std::fflush(stdout);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  closesocket(sock);
  WSACleanup();
  // The loop ended on WM_QUIT, so wParam holds the code given to PostQuitMessage: 0, 1 or 2.
  return static_cast<int>(msg.wParam);
}
