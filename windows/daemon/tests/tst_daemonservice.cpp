// The daemon as the service runs it, over fake endpoints and fake sessions:
// its hidden window announces at start and on every tick with the console's
// user of that moment, ends on a stop request from another thread, and sends
// every report to the event log, collapsed, and never to a box.
#include "fakeendpoints.h"

#include "consolesessionsource.h"
#include "errorreport.h"
#include "eventsink.h"
#include "fakesessionquery.h"
#include "fixedsystemsource.h"
#include "scratchspool.h"
#include "servicereports.h"
#include "timebase.h"
#include "trwhoservice.h"
#include "windowdriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

class FixedClock : public Clock
{
public:
    CivilTime utcNow() const override { return {2024, 3, 1, 12, 0, 0, 0}; }
    CivilTime localNow() const override { return {2024, 3, 1, 12, 0, 0, 0}; }
};

struct Event
{
    uint16_t type;
    uint32_t id;
    std::string text;
    bool operator==(const Event &) const = default;
};

class FakeEventSink : public EventSink
{
public:
    void report(uint16_t type, uint32_t eventId, const std::string &text) override
    {
        events.push_back({type, eventId, text});
    }
    std::vector<Event> events;
};

// EVENTLOG_ERROR_TYPE, and the message id of TAVRIND_REPORT (severity error,
// id 1) in the message table.
constexpr uint16_t ErrorEvent = 0x0001;
constexpr uint32_t Report = 0xC0000001;

// The user field of a datagram with an entry (bytes 68 to 75), or "-" for a
// datagram without one.
std::string userOf(const Bytes &datagram)
{
    if (datagram.size() != 84)
        return datagram.size() == 60 ? "-" : "size " + std::to_string(datagram.size());
    return std::string(datagram.begin() + 68, datagram.begin() + 76);
}

class DaemonService : public ::testing::Test
{
protected:
    DaemonService()
    {
        setClock(&clock);
        TimeBaseStartup();
        ErrorReport::setApplicationName("Tavrind");
        ErrorReport::setClock([this] { return reportClock; });
        // What the program had installed for its window, before it knew it
        // ran as the service.
        ErrorReport::setDefaultPresenter([this](const ErrorReport::Box &box) { boxes.push_back(box); });
        sendReportsTo(sink);
        machine.userName = "LOCAL SERVICE";
    }
    ~DaemonService() override
    {
        service.reset();
        MSG quit;
        while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        ErrorReport::flushRepeats();
        ErrorReport::setLineSink({});
        ErrorReport::setDefaultPresenter({});
        ErrorReport::setClock(nullptr);
        setClock(nullptr);
    }

    void start(const std::string &reach = {})
    {
        service = std::make_unique<TRwhoService>(
            GetModuleHandleW(nullptr), system,
            [this](HWND, UINT, DaemonComponents::DataEvent onData, DaemonComponents::ErrorEvent onError) {
                reportError = onError;
                return DaemonComponents::Endpoints{std::make_unique<FakeServer>(log),
                                                   std::make_unique<FakeClient>(log),
                                                   [onData](WPARAM socket, LPARAM) { onData(SocketHandle(socket)); }};
            },
            reach);
        ASSERT_NE(service->handle(), nullptr);
    }
    void tick() const { SendMessageW(service->handle(), WM_TIMER, DaemonComponents::RwhoTimer, 0); }

    // The users of the announcements so far, one per announcement, as the
    // first neighbour got them.
    std::vector<std::string> announcedUsers() const
    {
        std::vector<std::string> users;
        for (const EndpointLog::Sent &sent : log.sent)
            if (sent.host == "127.0.0.2")
                users.push_back(userOf(sent.bytes));
        return users;
    }

    FixedClock clock;
    std::chrono::steady_clock::time_point reportClock{};
    FixedSystemSource machine;
    FakeSessionQuery sessions;
    ConsoleSessionSource system{machine, sessions};
    ScratchSpool dir{"tavrind-spool-"};
    EndpointLog log;
    FakeEventSink sink;
    std::vector<ErrorReport::Box> boxes;
    DaemonComponents::ErrorEvent reportError;
    std::unique_ptr<TRwhoService> service;
};

TEST_F(DaemonService, ComesUpStartedAnnouncingTheConsolesUserOfEachMoment)
{
    sessions.atConsole("alice");
    start();
    EXPECT_TRUE(service->daemon()->Running);
    EXPECT_TRUE(log.serverOpen);
    EXPECT_EQ(log.sent.size(), 252u);

    sessions.console = SessionQuery::NoConsoleSession; // alice logged off
    tick();
    sessions.atConsole("bob");
    tick();
    sessions.sessions[1].state = FakeSessionQuery::Disconnected;
    sessions.sessions[2] = {"carol", SessionQuery::Active}; // a Remote Desktop session
    tick();

    EXPECT_EQ(announcedUsers(), (std::vector<std::string>{
                                    std::string("alice\0\0\0", 8), "-", std::string("bob\0\0\0\0\0", 8), "-"}));
    EXPECT_EQ(log.sent.size(), 4 * 252u);
    EXPECT_TRUE(log.serverOpen);
    EXPECT_TRUE(sink.events.empty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DaemonService, AStopRequestFromAnotherThreadClosesTheEndpointAndEndsTheLoop)
{
    sessions.atConsole("alice");
    start();
    const HWND window = service->handle();
    std::thread([this] { service->requestStop(); }).join();
    EXPECT_EQ(runUntilQuit(nullptr, 5000), 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(service->handle(), nullptr);
    EXPECT_FALSE(log.serverExists);
    EXPECT_EQ(service->daemon(), nullptr);
    EXPECT_TRUE(sink.events.empty());
}

TEST_F(DaemonService, ReportsAreErrorEventsCollapsedAsOnStandardErrorAndNeverBoxes)
{
    start();
    ASSERT_TRUE(reportError);
    reportError(10048, "Address already in use");
    reportError(10048, "Address already in use");
    reportError(10040, "Message too long");
    ShowErrorReport("whod.alpha: Access is denied", 5);
    reportError(10048, "Address already in use");
    reportClock += 60s;
    tick(); // counts come out on the tick once their minute is over

    EXPECT_EQ(sink.events, (std::vector<Event>{
                               {ErrorEvent, Report, "Error: socket error 10048: Address already in use"},
                               {ErrorEvent, Report, "Error: socket error 10040: Message too long"},
                               {ErrorEvent, Report, "whod.alpha: Access is denied. (error 5)"},
                               {ErrorEvent, Report,
                                "Error: socket error 10048: Address already in use (repeated 2 times)"},
                           }));
    EXPECT_TRUE(boxes.empty());
}

// The service with a reach it cannot read: the one report goes to the event
// log, never to a box, and nothing is opened or sent; the service then ends
// as failed (servicemain.cpp).
TEST_F(DaemonService, ARefusedReachGoesToTheEventLogAndNothingStarts)
{
    start("broadcast,multicast:0");
    EXPECT_TRUE(service->refused());
    EXPECT_EQ(log.serverOpens, 0);
    EXPECT_TRUE(log.sent.empty());
    EXPECT_EQ(sink.events, (std::vector<Event>{
                               {ErrorEvent, Report,
                                "reach item \"multicast:0\": the time-to-live must be a number from 1 to 32."},
                           }));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DaemonService, AnnouncesWhereTheRecordedReachSays)
{
    start("127.0.0.7,127.0.0.9");
    EXPECT_FALSE(service->refused());
    ASSERT_EQ(log.sent.size(), 2u);
    EXPECT_EQ(log.sent[0].host, "127.0.0.7");
    EXPECT_EQ(log.sent[1].host, "127.0.0.9");
    EXPECT_TRUE(sink.events.empty());
}

// The Event Viewer shows an event by formatting its message from the event
// source's message file, Tavrind.exe, whose message table this test program
// carries too.
TEST(EventMessageTable, ShowsAReportAsItsTextAlone)
{
    const char *text = "Error: socket error 10048: Address already in use";
    DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(text)};
    char shown[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                        GetModuleHandleW(nullptr), Report, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                        shown, sizeof shown, reinterpret_cast<va_list *>(inserts));
    ASSERT_NE(length, 0u) << GetLastError();
    EXPECT_EQ(std::string(shown, length), "Error: socket error 10048: Address already in use\r\n");
}

} // namespace
