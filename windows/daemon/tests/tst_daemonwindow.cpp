// The daemon window driven through its messages, as the user and the system
// would drive it, over fake endpoints: no network is involved.
#include "fakeendpoints.h"

#include "errorcapture.h"
#include "fixedsystemsource.h"
#include "scratchspool.h"
#include "rwhodres.h"
#include "scaledlayout.h"
#include "statusrecord.h"
#include "timebase.h"
#include "trwhoserver.h"
#include "windowdriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t Now = 1709294400; // 2024-03-01 12:00:00 UTC, 0x65E1C340

class FixedClock : public Clock
{
public:
    CivilTime utcNow() const override { return {2024, 3, 1, 12, 0, 0, 0}; }
    CivilTime localNow() const override { return {2024, 3, 1, 13, 0, 0, 0}; }
};

// An announcement of host "beta" as it comes off the wire ...
const Bytes BetaDatagram = {
    0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x8B, 0x00, 0x00, 0x00, 0x00,
    'b', 'e', 't', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x00, 0x00, 0x00, 0x25, 0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00,
    'w', 'i', 'n', '9', '5', 0, 0, 0, 'b', 'o', 'b', 0, 0, 0, 0, 0,
    0x65, 0xE1, 0xB4, 0xB5, 0x00, 0x00, 0x00, 0x00,
};
// ... and as its spool file holds it, received at Now.
const Bytes BetaSpool = {
    0x01, 0x01, 0x00, 0x00, 0x8B, 0x0E, 0x00, 0x00, 0x40, 0xC3, 0xE1, 0x65,
    'b', 'e', 't', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x25, 0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    'w', 'i', 'n', '9', '5', 0, 0, 0, 'b', 'o', 'b', 0, 0, 0, 0, 0,
    0xB5, 0xB4, 0xE1, 0x65, 0x00, 0x00, 0x00, 0x00,
};

std::optional<Bytes> spool(const std::string &name)
{
    std::ifstream file(name, std::ios::binary);
    if (!file)
        return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::array<int32_t, 3> ownLoads()
{
    const std::optional<Bytes> own = spool("whod.localhost");
    if (!own)
        return {-1, -1, -1};
    return decodeRecord(*own, ByteOrder::Spool).wd_loadav;
}

class DaemonWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setClock(&clock);
        TimeBaseStartup();
        system.memory.dwMemoryLoad = 11;
        system.ticks = 3723456;
        system.userName = "alice";
    }

    void TearDown() override
    {
        window.reset();
        // A closed window leaves its WM_QUIT behind; the next test starts clean.
        pumpMessages(nullptr, 0);
        MSG quit;
        while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        setClock(nullptr);
    }

    void create(const std::string &reach = {})
    {
        window = std::make_unique<TRwhoServer>(GetModuleHandleW(nullptr), system,
                                               [this](HWND, UINT, TRwhoServer::DataEvent onData,
                                                      TRwhoServer::ErrorEvent onError) {
                                                   reportError = onError;
                                                   return TRwhoServer::Endpoints{
                                                       std::make_unique<FakeServer>(log),
                                                       std::make_unique<FakeClient>(log),
                                                       [onData](WPARAM socket, LPARAM) {
                                                           onData(SocketHandle(socket));
                                                       }};
                                               },
                                               reach);
        ASSERT_NE(window->handle(), nullptr);
    }

    HWND control(int id) const { return window->item(id); }
    void click(int id) const { SendMessageW(control(id), BM_CLICK, 0, 0); }
    void tick() const { SendMessageW(window->handle(), WM_TIMER, TRwhoServer::RwhoTimer, 0); }
    std::string status() const { return textOf(control(IDC_STATUSLABEL)); }

    bool errorBoxShown() const
    {
        for (const ErrorReport::Box &box : capture.boxes)
            if (box.icon == ErrorReport::Icon::Information && box.caption == "Information" && box.text == "Error")
                return true;
        return false;
    }

    FixedClock clock;
    FixedSystemSource system;
    ScratchSpool dir{"tavrind-spool-"};
    ErrorCapture capture;
    EndpointLog log;
    TRwhoServer::ErrorEvent reportError;
    std::unique_ptr<TRwhoServer> window;
};

TEST_F(DaemonWindow, ComesUpStartedAndHasAnnounced)
{
    create();
    EXPECT_TRUE(window->daemon()->Running);
    EXPECT_TRUE(log.serverOpen);
    EXPECT_EQ(status(), "Status: server started.");
    EXPECT_TRUE(log.clientAuthorized);

    ASSERT_EQ(log.sent.size(), 252u);
    EXPECT_EQ(log.sent.front().host, "127.0.0.2");
    EXPECT_EQ(log.sent.back().host, "127.0.0.253");
    for (const EndpointLog::Sent &s : log.sent) {
        EXPECT_EQ(s.port, "who");
        EXPECT_EQ(s.bytes.size(), 84u);
    }

    const std::optional<Bytes> own = spool("whod.localhost");
    ASSERT_TRUE(own);
    ASSERT_EQ(own->size(), 84u);
    const StatusRecord record = decodeRecord(*own, ByteOrder::Spool);
    EXPECT_EQ(record.wd_loadav, (std::array<int32_t, 3>{11, 0, 0}));
    EXPECT_EQ(record.wd_sendtime, 3723);
    EXPECT_EQ(fieldText(record.wd_we[0].out_name), "alice");
    EXPECT_EQ(record.wd_we[0].out_time, Now - 3723);
    EXPECT_TRUE(capture.boxes.empty());
}

TEST_F(DaemonWindow, LaidOutAsDesigned)
{
    create();
    HWND w = window->handle();
    EXPECT_EQ(textOf(w), "Tavrind");
    const SIZE client = clientSizeOf(w);
    EXPECT_EQ(client.cx, 499);
    EXPECT_EQ(client.cy, 131);
    const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
    EXPECT_FALSE(style & WS_THICKFRAME); // not resizable
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_EQ(GetFocus(), control(IDC_STARTBUTTON));

    const struct
    {
        int id;
        RECT place;
        const char *text;
        int pixels;
        bool bold;
        bool grows; // with its text: at least as wide as designed
    } design[] = {
        {IDC_TITLELABEL, {40, 8, 130, 33}, "Tavrind", 20, true, false},
        {IDC_LABEL1, {40, 40, 200, 56}, "rwho daemon by the Tavrin team", 10, false, false},
        {IDC_STATUSLABEL, {40, 72, 168, 88}, "Status: server started.", 13, false, true},
        {IDC_STARTBUTTON, {40, 96, 161, 121}, "&Start server", 13, false, false},
        {IDC_STOPBUTTON, {192, 96, 313, 121}, "S&top server", 13, false, false},
        {IDC_BITBTN1, {344, 96, 465, 121}, "&Exit", 13, false, false},
    };
    for (const auto &d : design) {
        SCOPED_TRACE(d.text);
        const RECT place = placeOf(control(d.id));
        EXPECT_EQ(place.left, d.place.left);
        EXPECT_EQ(place.top, d.place.top);
        if (d.grows)
            EXPECT_GE(place.right, d.place.right);
        else
            EXPECT_EQ(place.right, d.place.right);
        EXPECT_EQ(place.bottom, d.place.bottom);
        EXPECT_EQ(textOf(control(d.id)), d.text);
        const FontFacts font = fontOf(control(d.id));
        EXPECT_EQ(font.requestedFace, "MS Sans Serif");
        EXPECT_EQ(font.pixels, d.pixels);
        EXPECT_EQ(font.bold, d.bold);
        std::printf("font of control %d: asked %s %dpx, got %s\n", d.id, font.requestedFace.c_str(), font.pixels,
                    font.chosenFace.c_str());
    }
}

// The window at a display scale: every design pixel times the DPI over 96,
// rounded as the system rounds, sizes scaled on their own. The status label
// is at least as wide as its design, as it grows with its text.
struct DaemonLayout
{
    int dpi;
    SIZE client;
    ScaledControl controls[6];
};

const DaemonLayout DaemonLayouts[] = {
    {96,
     {499, 131},
     {{IDC_TITLELABEL, {40, 8, 130, 33}, 20},
      {IDC_LABEL1, {40, 40, 200, 56}, 10},
      {IDC_STATUSLABEL, {40, 72, 168, 88}, 13},
      {IDC_STARTBUTTON, {40, 96, 161, 121}, 13},
      {IDC_STOPBUTTON, {192, 96, 313, 121}, 13},
      {IDC_BITBTN1, {344, 96, 465, 121}, 13}}},
    {144,
     {749, 197},
     {{IDC_TITLELABEL, {60, 12, 195, 50}, 30},
      {IDC_LABEL1, {60, 60, 300, 84}, 15},
      {IDC_STATUSLABEL, {60, 108, 252, 132}, 20},
      {IDC_STARTBUTTON, {60, 144, 242, 182}, 20},
      {IDC_STOPBUTTON, {288, 144, 470, 182}, 20},
      {IDC_BITBTN1, {516, 144, 698, 182}, 20}}},
    {192,
     {998, 262},
     {{IDC_TITLELABEL, {80, 16, 260, 66}, 40},
      {IDC_LABEL1, {80, 80, 400, 112}, 20},
      {IDC_STATUSLABEL, {80, 144, 336, 176}, 26},
      {IDC_STARTBUTTON, {80, 192, 322, 242}, 26},
      {IDC_STOPBUTTON, {384, 192, 626, 242}, 26},
      {IDC_BITBTN1, {688, 192, 930, 242}, 26}}},
};

void expectLayout(HWND dialog, const DaemonLayout &layout)
{
    expectClientSize(dialog, layout.client);
    expectControls(dialog, layout.controls, IDC_STATUSLABEL);
}

// At the display's DPI, as the prefix gives it (96, 144 or 192).
TEST_F(DaemonWindow, LaidOutAtTheDisplaysDpi)
{
    const int dpi = prefixDpi();
    // What a system without per-monitor DPI would lay the window out at.
    EXPECT_EQ(systemDpi(), dpi);
    create();
    ASSERT_EQ(window->dpi(), dpi);
    expectLayout(window->handle(), layoutAt(DaemonLayouts, dpi));
    EXPECT_EQ(status(), "Status: server started.");
    if (dpi != 96) {
        const std::string scale = dpiName(dpi);
        EXPECT_NE(savePicture(window->handle(), "daemon-started-" + scale), "");
        click(IDC_STOPBUTTON);
        EXPECT_NE(savePicture(window->handle(), "daemon-stopped-" + scale), "");
    }
}

// Moved to a monitor of another scale, the window is laid out at the new DPI
// within the rectangle the system suggests, its status kept.
TEST_F(DaemonWindow, LaysOutAgainWhenTheDpiChanges)
{
    create();
    click(IDC_STOPBUTTON);
    const DpiChange move(window->handle());
    for (const int to : {192, 144, 96, prefixDpi()}) {
        SCOPED_TRACE(to);
        const DaemonLayout &layout = layoutAt(DaemonLayouts, to);
        expectWindowRect(window->handle(), move.send(to, layout.client));
        EXPECT_EQ(window->dpi(), to);
        expectLayout(window->handle(), layout);
        EXPECT_EQ(status(), "Status: server stopped.");
        // The bitmap face at 96 DPI only; its outline twin where it scales.
        EXPECT_EQ(fontOf(control(IDC_STATUSLABEL)).requestedFace,
                  to == 96 ? "MS Sans Serif" : "Microsoft Sans Serif");
    }
}

// The status label grows when its text needs more room than the design gave.
TEST_F(DaemonWindow, StatusTextIsDrawnWhole)
{
    create();
    for (int id : {IDC_STARTBUTTON, IDC_STOPBUTTON}) {
        click(id);
        HWND label = control(IDC_STATUSLABEL);
        HDC dc = GetDC(label);
        HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
        wchar_t text[64] = {};
        const int length = GetWindowTextW(label, text, 64);
        SIZE needed{};
        GetTextExtentPoint32W(dc, text, length, &needed);
        SelectObject(dc, previous);
        ReleaseDC(label, dc);
        const RECT place = placeOf(label);
        EXPECT_LE(needed.cx, place.right - place.left) << id;
        EXPECT_EQ(place.left, 40);
        EXPECT_GE(place.right - place.left, 128);
    }
}

TEST_F(DaemonWindow, StartRightAfterStartUpDoesNothing)
{
    create();
    system.memory.dwMemoryLoad = 22;
    click(IDC_STARTBUTTON);
    EXPECT_TRUE(window->daemon()->Running);
    EXPECT_EQ(log.serverOpens, 2); // FormCreate's, and the reopen after its announcement
    EXPECT_EQ(log.sent.size(), 252u);
    EXPECT_EQ(ownLoads(), (std::array<int32_t, 3>{11, 0, 0}));
}

TEST_F(DaemonWindow, StopThenStartAnnouncesAtOnce)
{
    create();
    struct Step
    {
        int button;
        const char *status;
        bool running;
        bool serverOpen;
        std::size_t sent;
    };
    const Step steps[] = {
        {IDC_STOPBUTTON, "Status: server stopped.", false, false, 252},
        {IDC_STOPBUTTON, "Status: server stopped.", false, false, 252},
        {IDC_STARTBUTTON, "Status: server started.", true, true, 504},
        {IDC_STARTBUTTON, "Status: server started.", true, true, 504},
    };
    system.memory.dwMemoryLoad = 22;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.status);
        click(step.button);
        EXPECT_EQ(status(), step.status);
        EXPECT_EQ(window->daemon()->Running, step.running);
        EXPECT_EQ(log.serverOpen, step.serverOpen);
        EXPECT_EQ(log.sent.size(), step.sent);
    }
    EXPECT_EQ(ownLoads(), (std::array<int32_t, 3>{22, 11, 0}));
    EXPECT_TRUE(capture.boxes.empty());
}

TEST_F(DaemonWindow, TickAnnouncesOnlyWhileStarted)
{
    create();
    system.memory.dwMemoryLoad = 33;
    tick();
    EXPECT_EQ(log.sent.size(), 504u);
    EXPECT_EQ(ownLoads(), (std::array<int32_t, 3>{33, 11, 0}));

    click(IDC_STOPBUTTON);
    std::filesystem::remove("whod.localhost");
    system.memory.dwMemoryLoad = 99;
    tick();
    EXPECT_FALSE(spool("whod.localhost"));
    EXPECT_EQ(log.sent.size(), 504u);
    EXPECT_FALSE(log.serverOpen);

    // Nor did the tick take a reading: the history goes on from the last
    // announcement.
    system.memory.dwMemoryLoad = 44;
    click(IDC_STARTBUTTON);
    EXPECT_EQ(ownLoads(), (std::array<int32_t, 3>{44, 33, 11}));
}

TEST_F(DaemonWindow, SocketMessageStoresWhatArrivesFromThatSocket)
{
    create();
    log.waiting.push_back(BetaDatagram);
    SendMessageW(window->handle(), TRwhoServer::SocketMessage, WPARAM(0x1234), 0);
    // One notification reads until nothing is waiting: the datagram, then
    // the read that finds the socket empty.
    ASSERT_EQ(log.readsFrom.size(), 2u);
    EXPECT_EQ(log.readsFrom[0], SocketHandle(0x1234));
    EXPECT_EQ(log.readsFrom[1], SocketHandle(0x1234));
    EXPECT_EQ(spool("whod.beta"), BetaSpool);
    EXPECT_TRUE(capture.boxes.empty());

    // Stopped, a notification is not even read.
    click(IDC_STOPBUTTON);
    log.waiting.push_back(BetaDatagram);
    SendMessageW(window->handle(), TRwhoServer::SocketMessage, WPARAM(0x1234), 0);
    EXPECT_EQ(log.readsFrom.size(), 2u);
}

TEST_F(DaemonWindow, EndpointErrorShowsTheErrorBox)
{
    create();
    ASSERT_TRUE(reportError);
    reportError(10048, "Address already in use");
    ASSERT_EQ(capture.boxes.size(), 1u);
    EXPECT_TRUE(errorBoxShown());
}

// The window hands the reach to the logic before its first announcement: one
// datagram to the loopback network's broadcast address, or to the group
// through the own address's interface, which the server joins there.
TEST_F(DaemonWindow, AnnouncesWhereTheReachSays)
{
    create("broadcast");
    ASSERT_FALSE(window->refused());
    ASSERT_EQ(log.sent.size(), 1u);
    EXPECT_EQ(log.sent[0].host, "127.255.255.255");
    EXPECT_EQ(log.deliveries.back(), (Delivery{Delivery::Kind::Broadcast, "", 1}));
    EXPECT_EQ(log.group, "");
    window.reset();

    log = {};
    create("multicast:5,127.0.0.9");
    ASSERT_FALSE(window->refused());
    ASSERT_EQ(log.sent.size(), 2u);
    EXPECT_EQ(log.sent[0].host, "224.0.1.3");
    EXPECT_EQ(log.sent[1].host, "127.0.0.9");
    EXPECT_EQ(log.group, "224.0.1.3");
    EXPECT_EQ(log.groupInterface, "127.0.0.1");
    EXPECT_TRUE(log.serverOpen);
    EXPECT_NE(std::find(log.deliveries.begin(), log.deliveries.end(),
                        Delivery{Delivery::Kind::Multicast, "127.0.0.1", 5}),
              log.deliveries.end());
    EXPECT_EQ(log.deliveries.back(), Delivery{});
    EXPECT_TRUE(capture.boxes.empty());
}

// A reach that cannot be read: one standard error report naming the item
// and what is allowed, and nothing opened, written or sent. The program then
// ends instead of showing the window.
TEST_F(DaemonWindow, ARefusedReachIsReportedOnceAndNothingStarts)
{
    const std::string allowed = "/24, broadcast, multicast, multicast:T (T from 1 to 32), A.B.C.D/N (N from 24 to "
                                "32), A.B.C.D, from:A.B.C.D/N (N from 8 to 32)";
    const struct
    {
        std::string reach;
        std::vector<Ipv4Network> networks;
        std::string report;
    } cases[] = {
        {"brodcast", {{0x7F000001, 8}},
         "reach item \"brodcast\" is not known; allowed, joined by commas: " + allowed + "."},
        {"broadcast,multicast:33", {{0x7F000001, 8}},
         "reach item \"multicast:33\": the time-to-live must be a number from 1 to 32."},
        {"10.20.5.0/23", {{0x7F000001, 8}},
         "reach item \"10.20.5.0/23\": the prefix length must be a number from 24 to 32."},
        // Where no interface holds the own address, the reach's own faults
        // are still refused.
        {"broadcast,everywhere", {{0x0A140005, 22}},
         "reach item \"everywhere\" is not known; allowed, joined by commas: " + allowed + "."},
        {"multicast,10.0.0.0/24,10.0.1.0/24,10.0.2.0/24,10.0.3.0/24,10.0.4.0/24", {},
         "reach item \"10.0.4.0/24\" brings the unicast targets to more than 1024; allowed: at most 1024 in "
         "all."},
        {"10.0.0.0/24,10.0.1.0/24,10.0.2.0/24,10.0.3.0/24,10.0.4.0/24", {{0x7F000001, 8}},
         "reach item \"10.0.4.0/24\" brings the unicast targets to more than 1024; allowed: at most 1024 in "
         "all."},
    };
    ErrorReport::setApplicationName("Tavrind"); // as the program sets it
    for (const auto &c : cases) {
        log = {};
        log.networks = c.networks;
        capture.boxes.clear();
        create(c.reach);
        EXPECT_TRUE(window->refused()) << c.reach;
        ASSERT_EQ(capture.boxes.size(), 1u) << c.reach;
        EXPECT_EQ(capture.boxes[0].icon, ErrorReport::Icon::Stop);
        EXPECT_EQ(capture.boxes[0].caption, "Tavrind");
        EXPECT_EQ(capture.boxes[0].text, c.report);
        EXPECT_EQ(log.serverOpens, 0) << c.reach;
        EXPECT_TRUE(log.sent.empty()) << c.reach;
        EXPECT_FALSE(spool("whod.localhost")) << c.reach;
        // Nor does the start button start it.
        click(IDC_STARTBUTTON);
        EXPECT_EQ(log.serverOpens, 0) << c.reach;
        window.reset();
    }
}

// A reach that cannot be planned on the address or the interfaces of the
// start (a service up before DHCP or Wi-Fi has given the address, or on a
// /32) is no refusal: the window comes up started and takes records, the
// cause is one line and never a box, nothing is sent, and the first tick
// after the interface is there announces.
TEST_F(DaemonWindow, AReachThatCannotBePlannedAtStartWaitsForTheAddress)
{
    const std::string onlyWhen = "; allowed only when the host name resolves to an address of one of this "
                                 "machine's interfaces; nothing is announced until it can be planned";
    const struct
    {
        std::string reach;
        std::vector<Ipv4Network> networks; // at the start; then loopback's /8 joins them
        std::string report;
        std::string target;
        Delivery::Kind kind;
        const char *interfaceAddress;
        int timeToLive;
        std::string group;
        std::string announcing;
    } cases[] = {
        {"broadcast", {{0x0A140005, 22}},
         "reach item \"broadcast\": no interface holds the own address (127.0.0.1)" + onlyWhen, "127.255.255.255",
         Delivery::Kind::Broadcast, "", 1, "", "announcing to broadcast 127.255.255.255 from now on"},
        {"multicast:3", {{0x0A140005, 22}},
         "reach item \"multicast:3\": no interface holds the own address (127.0.0.1)" + onlyWhen, "224.0.1.3",
         Delivery::Kind::Multicast, "127.0.0.1", 3, "224.0.1.3",
         "announcing to multicast 224.0.1.3 via 127.0.0.1 (time-to-live 3) from now on"},
        {"broadcast", {{0x7F000001, 32}, {0x0A140005, 22}},
         "reach item \"broadcast\": the interface holding 127.0.0.1 is a /32 and has no broadcast address; "
         "allowed on a prefix of 30 or shorter; nothing is announced until it can be planned",
         "127.255.255.255", Delivery::Kind::Broadcast, "", 1, "",
         "announcing to broadcast 127.255.255.255 from now on"},
    };
    std::vector<std::string> lines;
    ErrorReport::setLineSink([&lines](const std::string &text) { lines.push_back(text); });
    // Back to standard error however the test ends.
    const struct SinkReset
    {
        ~SinkReset() { ErrorReport::setLineSink({}); }
    } sinkReset;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.report);
        // Each case's lines are its own, not repeats of the case before.
        ErrorReport::flushRepeats();
        lines.clear();
        log = {};
        log.networks = c.networks;
        log.sender = 0x0A140009; // 10.20.0.9, on the /22
        capture.boxes.clear();
        std::filesystem::remove("whod.beta");
        create(c.reach);
        EXPECT_FALSE(window->refused());
        EXPECT_TRUE(window->daemon()->Running);
        EXPECT_TRUE(log.serverOpen);
        EXPECT_EQ(status(), "Status: server started.");
        EXPECT_TRUE(log.sent.empty());
        EXPECT_EQ(lines, std::vector<std::string>{c.report});

        log.waiting.push_back(BetaDatagram);
        SendMessageW(window->handle(), TRwhoServer::SocketMessage, WPARAM(0x1234), 0);
        EXPECT_EQ(spool("whod.beta"), BetaSpool);
        tick();
        EXPECT_TRUE(log.sent.empty());

        log.networks = {{0x7F000001, 8}, {0x0A140005, 22}};
        tick();
        ASSERT_EQ(log.sent.size(), 1u);
        EXPECT_EQ(log.sent[0].host, c.target);
        EXPECT_NE(std::find(log.deliveries.begin(), log.deliveries.end(),
                            Delivery{c.kind, c.interfaceAddress, c.timeToLive}),
                  log.deliveries.end());
        EXPECT_EQ(log.group, c.group);
        tick();
        EXPECT_EQ(log.sent.size(), 2u);
        EXPECT_EQ(lines, (std::vector<std::string>{c.report, c.announcing}));
        EXPECT_TRUE(capture.boxes.empty());
        window.reset();
    }
}

TEST_F(DaemonWindow, ClosingEndsTheProgramWithoutABox)
{
    struct Way
    {
        const char *what;
        bool stopFirst;
        bool byCaption;
    };
    for (const Way &way : {Way{"Exit started", false, false}, Way{"Exit stopped", true, false},
                           Way{"caption close started", false, true}}) {
        SCOPED_TRACE(way.what);
        create();
        ShowWindow(window->handle(), SW_SHOW);
        if (way.stopFirst)
            click(IDC_STOPBUTTON);
        const HWND handle = window->handle();
        if (way.byCaption)
            PostMessageW(handle, WM_SYSCOMMAND, SC_CLOSE, 0);
        else
            click(IDC_BITBTN1);
        EXPECT_EQ(runUntilQuit(handle, 5000), 0);
        EXPECT_FALSE(IsWindow(handle));
        EXPECT_EQ(window->handle(), nullptr);
        EXPECT_FALSE(log.serverExists);
        EXPECT_TRUE(capture.boxes.empty());
        window.reset();
    }
}

TEST_F(DaemonWindow, Pictures)
{
    create();
    EXPECT_NE(savePicture(window->handle(), "daemon-started"), "");
    click(IDC_STOPBUTTON);
    EXPECT_NE(savePicture(window->handle(), "daemon-stopped"), "");
}

} // namespace
