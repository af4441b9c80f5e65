// The daemon window on its real endpoints, inside a private network namespace
// whose host is "localhost" (127.0.0.1): its neighbours are 127.0.0.2..253,
// all of them on this namespace's loopback.
#include "rwhod.h"

#include "errorcapture.h"
#include "fixedsystemsource.h"
#include "isolation.h"
#include "linuxsystemsource.h"
#include "loginrecordsfile.h"
#include "messageboxpresenter.h"
#include "statusrecord.h"
#include "stderrcapture.h"
#include "timebase.h"
#include "udpserver.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/mount.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <vector>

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

sockaddr_in ipv4(const char *address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// A socket of the test's own, bound to a port on all local addresses.
class TestSocket
{
public:
    explicit TestSocket(uint16_t port = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int room = 4 << 20; // every announcement of a run fits
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
        const sockaddr_in any = ipv4("0.0.0.0", port);
        m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr *>(&any), sizeof any) == 0;
        m_bindError = m_bound ? 0 : errno;
    }
    ~TestSocket() { ::close(m_fd); }
    TestSocket(const TestSocket &) = delete;
    TestSocket &operator=(const TestSocket &) = delete;

    bool bound() const { return m_bound; }
    int bindError() const { return m_bindError; }

    void sendToDaemon(const Bytes &bytes) const
    {
        const sockaddr_in to = ipv4("127.0.0.1", 513);
        ASSERT_EQ(::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                           sizeof to),
                  ssize_t(bytes.size()));
    }

    // The destination addresses of what has arrived, each once, waiting at
    // most `quietMs` for each next datagram.
    std::set<std::string> destinations(int quietMs = 200) const
    {
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        std::set<std::string> got;
        pollfd p{m_fd, POLLIN, 0};
        while (::poll(&p, 1, quietMs) > 0) {
            uint8_t bytes[2048];
            iovec data{bytes, sizeof bytes};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            if (::recvmsg(m_fd, &message, 0) < 0)
                break;
            for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO)
                    continue;
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
                got.insert(text);
            }
        }
        return got;
    }

    // Whether a datagram is waiting, without taking it.
    bool pending() const
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    struct Datagram
    {
        int fromPort;
        Bytes bytes;
    };
    // What has arrived, waiting at most `quietMs` for each next datagram.
    std::vector<Datagram> drain(int quietMs = 200) const
    {
        std::vector<Datagram> got;
        pollfd p{m_fd, POLLIN, 0};
        while (::poll(&p, 1, quietMs) > 0) {
            Bytes bytes(2048);
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, bytes.data(), bytes.size(), 0,
                                         reinterpret_cast<sockaddr *>(&from), &length);
            if (n < 0)
                break;
            bytes.resize(std::size_t(n));
            got.push_back({ntohs(from.sin_port), bytes});
        }
        return got;
    }

private:
    int m_fd = -1;
    bool m_bound = false;
    int m_bindError = 0;
};

bool port513Free()
{
    return TestSocket(513).bound();
}

class DaemonWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(setHostName("localhost"));
        setClock(&clock);
        TimeBaseStartup();
        ASSERT_TRUE(spoolDir.isValid());
        previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(spoolDir.path()));
        system.memory.dwMemoryLoad = 11;
        system.ticks = 3723456;
        system.userName = "alice";
        // Each test starts with no line held back from the one before.
        ErrorReport::setApplicationName("Tavrind");
        ErrorReport::flushRepeats();
    }

    void TearDown() override
    {
        window.reset();
        QDir::setCurrent(previousDir);
        if (mounted)
            ::umount2(spoolDir.path().toLocal8Bit().constData(), MNT_DETACH);
        setClock(nullptr);
    }

    // Lays a small tmpfs over the spool directory, read-only or filled to
    // the last byte, and works in it from then on.
    void spoolOnTmpfs(bool readOnly)
    {
        ASSERT_TRUE(mountTmpfs(spoolDir.path().toStdString(), 64, readOnly));
        mounted = true;
        ASSERT_TRUE(QDir::setCurrent(spoolDir.path()));
        if (readOnly)
            return;
        const int fd = ::open("filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const Bytes block(4096, 0xAA);
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }

    // What the spool directory holds, hidden files too, but the filler.
    static QStringList spoolEntries()
    {
        QStringList names = QDir().entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        names.removeAll(QStringLiteral("filler"));
        return names;
    }

    void create() { window = std::make_unique<TRwhoServer>(system); }

    static std::optional<Bytes> spool(const QString &name)
    {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray data = file.readAll();
        return Bytes(data.begin(), data.end());
    }

    static std::array<int32_t, 3> ownLoads()
    {
        const std::optional<Bytes> own = spool(QStringLiteral("whod.localhost"));
        if (!own)
            return {-1, -1, -1};
        return decodeRecord(*own, ByteOrder::Spool).wd_loadav;
    }

    // Runs the event loop until `done` or 5 s have passed.
    static bool processUntil(const std::function<bool()> &done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            ::usleep(5000);
        }
        return done();
    }

    static void processFor(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        processUntil([&] { return timer.elapsed() >= ms; });
    }

    bool errorBoxShown() const
    {
        for (const ErrorReport::Box &box : capture.boxes)
            if (box.icon == ErrorReport::Icon::Information && box.caption == "Information"
                && box.text == "Error")
                return true;
        return false;
    }

    FixedClock clock;
    FixedSystemSource system;
    QTemporaryDir spoolDir;
    QString previousDir;
    ErrorCapture capture;
    std::unique_ptr<TRwhoServer> window;
    bool mounted = false;
};

using Lines = std::vector<std::string>;

TEST_F(DaemonWindow, ComesUpStartedHoldingPort513AndHasAnnounced)
{
    create();
    EXPECT_TRUE(window->Daemon->Running);
    EXPECT_TRUE(window->UDPRwhod->isOpen());
    EXPECT_FALSE(port513Free());
    EXPECT_EQ(window->StatusLabel->text(), QStringLiteral("Status: server started."));
    EXPECT_TRUE(window->RwhoTimer->isActive());
    EXPECT_EQ(window->RwhoTimer->interval(), 180000);

    ASSERT_EQ(window->Daemon->NeighborCount, 252);
    EXPECT_EQ(window->Daemon->Neighbors[0].Address, "127.0.0.2");
    EXPECT_EQ(window->Daemon->Neighbors[251].Address, "127.0.0.253");

    const std::optional<Bytes> own = spool(QStringLiteral("whod.localhost"));
    ASSERT_TRUE(own);
    ASSERT_EQ(own->size(), 84u);
    const StatusRecord record = decodeRecord(*own, ByteOrder::Spool);
    EXPECT_EQ(record.wd_loadav, (std::array<int32_t, 3>{11, 0, 0}));
    EXPECT_EQ(record.wd_sendtime, 3723);
    EXPECT_EQ(record.wd_recvtime, 0);
    EXPECT_EQ(fieldText(record.wd_we[0].out_name), "alice");
    EXPECT_EQ(record.wd_we[0].out_time, Now - 3723);
    EXPECT_TRUE(capture.boxes.empty());
}

TEST_F(DaemonWindow, ARefusedReachShowsItsReportAndStartsNothing)
{
    window = std::make_unique<TRwhoServer>(system, "broadcast,multicast:0");
    EXPECT_FALSE(window->started());
    EXPECT_FALSE(window->Daemon->Running);
    EXPECT_FALSE(window->UDPRwhod->isOpen());
    EXPECT_TRUE(port513Free());
    ASSERT_EQ(capture.boxes.size(), 1u);
    EXPECT_EQ(capture.boxes[0].icon, ErrorReport::Icon::Stop);
    EXPECT_EQ(capture.boxes[0].caption, "Tavrind");
    EXPECT_EQ(capture.boxes[0].text,
              "reach item \"multicast:0\": the time-to-live must be a number from 1 to 32.");

    window->StartButton->click();
    window->UpdateData();
    EXPECT_TRUE(port513Free());
    EXPECT_TRUE(spoolEntries().isEmpty());
    EXPECT_EQ(capture.boxes.size(), 1u);
}

TEST_F(DaemonWindow, WithTheReachBroadcastOneDatagramGoesToTheLoopbacksBroadcastAddress)
{
    window = std::make_unique<TRwhoServer>(system, "broadcast");
    ASSERT_TRUE(window->started());
    EXPECT_EQ(window->Daemon->NeighborCount, 0);
    ASSERT_EQ(window->Daemon->Targets.size(), 1u);
    EXPECT_EQ(window->Daemon->Targets[0].address, "127.255.255.255");
    EXPECT_EQ(window->Daemon->Targets[0].delivery.kind, Delivery::Kind::Broadcast);
    EXPECT_TRUE(window->UDPRwhod->isOpen());
    EXPECT_TRUE(capture.boxes.empty());
}

TEST_F(DaemonWindow, WindowDesign)
{
    create();
    window->ensurePolished();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tavrind"));
    EXPECT_EQ(window->minimumSize(), QSize(499, 131));
    EXPECT_EQ(window->maximumSize(), QSize(499, 131));
    EXPECT_EQ(window->focusWidget(), window->StartButton);

    const struct { QWidget *widget; QRect geometry; } placed[] = {
        {window->TitleLabel, {40, 8, 90, 25}},     {window->Label1, {40, 40, 160, 16}},
        {window->StatusLabel, {40, 72, 128, 16}},  {window->StartButton, {40, 96, 121, 25}},
        {window->StopButton, {192, 96, 121, 25}},  {window->BitBtn1, {344, 96, 121, 25}},
    };
    for (const auto &p : placed)
        EXPECT_EQ(p.widget->geometry(), p.geometry) << p.widget->objectName().toStdString();

    // Each button's text and glyph fit the button as placed.
    for (QPushButton *button : {window->StartButton, window->StopButton, window->BitBtn1}) {
        EXPECT_FALSE(button->icon().isNull()) << button->objectName().toStdString();
        EXPECT_LE(button->sizeHint().width(), button->width()) << button->objectName().toStdString();
    }

    const struct { QWidget *widget; int pixels; bool bold; } fonts[] = {
        {window->TitleLabel, 20, true},
        {window->Label1, 10, false},
        {window->StatusLabel, 13, false},
        {window->StartButton, 13, false},
    };
    for (const auto &f : fonts) {
        f.widget->ensurePolished();
        EXPECT_EQ(f.widget->font().pixelSize(), f.pixels) << f.widget->objectName().toStdString();
        EXPECT_EQ(f.widget->font().bold(), f.bold) << f.widget->objectName().toStdString();
    }
    EXPECT_EQ(window->StatusLabel->font().family(), QStringLiteral("MS Sans Serif"));

    // Every text is drawn whole in the face that stands in for the design's.
    const auto fits = [](const QLabel *label) {
        return label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
    };
    EXPECT_TRUE(fits(window->TitleLabel));
    EXPECT_TRUE(fits(window->Label1));
    EXPECT_TRUE(fits(window->StatusLabel));
    window->StopButton->click();
    EXPECT_EQ(window->StatusLabel->text(), QStringLiteral("Status: server stopped."));
    EXPECT_TRUE(fits(window->StatusLabel));
    // A label set by a handler stays inside the window.
    EXPECT_LE(window->StatusLabel->geometry().right(), window->width());
}

TEST_F(DaemonWindow, StartRightAfterStartUpDoesNothing)
{
    create();
    system.memory.dwMemoryLoad = 22;
    window->StartButton->click();
    EXPECT_TRUE(window->Daemon->Running);
    EXPECT_EQ(ownLoads(), (std::array<int32_t, 3>{11, 0, 0}));
}

TEST_F(DaemonWindow, StopFreesThePortAndStartTakesItAgainAndAnnounces)
{
    create();
    window->StopButton->click();
    EXPECT_FALSE(window->Daemon->Running);
    EXPECT_FALSE(window->UDPRwhod->isOpen());
    EXPECT_TRUE(port513Free());
    EXPECT_EQ(window->StatusLabel->text(), QStringLiteral("Status: server stopped."));

    window->StopButton->click();
    EXPECT_EQ(window->StatusLabel->text(), QStringLiteral("Status: server stopped."));

    system.memory.dwMemoryLoad = 22;
    window->StartButton->click();
    EXPECT_TRUE(window->Daemon->Running);
    EXPECT_FALSE(port513Free());
    EXPECT_EQ(window->StatusLabel->text(), QStringLiteral("Status: server started."));
    EXPECT_EQ(ownLoads(), (std::array<int32_t, 3>{22, 11, 0}));
    EXPECT_TRUE(capture.boxes.empty());
}

TEST_F(DaemonWindow, TickWhileStoppedWritesAndSendsNothing)
{
    create();
    window->StopButton->click();
    ASSERT_TRUE(QFile::remove(QStringLiteral("whod.localhost")));
    {
        const TestSocket listener(513);
        ASSERT_TRUE(listener.bound());
        system.memory.dwMemoryLoad = 99;
        window->UpdateData();
        EXPECT_FALSE(spool(QStringLiteral("whod.localhost")));
        EXPECT_TRUE(listener.drain().empty());
    }

    // Nor did the tick take a reading: the history goes on from the last
    // announcement.
    system.memory.dwMemoryLoad = 44;
    window->StartButton->click();
    EXPECT_EQ(ownLoads(), (std::array<int32_t, 3>{44, 11, 0}));
}

TEST_F(DaemonWindow, PortHeldByAnotherShowsErrorStaysStartedAndSendsFrom1024)
{
    const TestSocket holder(513);
    ASSERT_TRUE(holder.bound());
    create();

    EXPECT_TRUE(errorBoxShown());
    EXPECT_TRUE(window->Daemon->Running);
    EXPECT_FALSE(window->UDPRwhod->isOpen());
    EXPECT_EQ(window->StatusLabel->text(), QStringLiteral("Status: server started."));
    EXPECT_TRUE(spool(QStringLiteral("whod.localhost")));

    // The holder is bound on all addresses, so it hears every neighbour.
    const std::vector<TestSocket::Datagram> heard = holder.drain();
    EXPECT_EQ(heard.size(), 252u);
    for (const TestSocket::Datagram &d : heard) {
        EXPECT_EQ(d.fromPort, 1024);
        ASSERT_EQ(d.bytes.size(), 84u);
        EXPECT_EQ(fieldText(decodeRecord(d.bytes, ByteOrder::Network).wd_hostname), "localhost");
    }
}

TEST_F(DaemonWindow, StoresWhatArrivesAndReplacesItWhole)
{
    create();
    const TestSocket sender;
    sender.sendToDaemon(BetaDatagram);
    ASSERT_TRUE(processUntil([] { return QFile::exists(QStringLiteral("whod.beta")); }));
    EXPECT_EQ(spool(QStringLiteral("whod.beta")), BetaSpool);

    const Bytes headerOnly(BetaDatagram.begin(), BetaDatagram.begin() + 60);
    sender.sendToDaemon(headerOnly);
    ASSERT_TRUE(processUntil([] { return QFile(QStringLiteral("whod.beta")).size() == 60; }));
    EXPECT_EQ(spool(QStringLiteral("whod.beta")), Bytes(BetaSpool.begin(), BetaSpool.begin() + 60));
    EXPECT_TRUE(capture.boxes.empty());
}

TEST_F(DaemonWindow, OversizedDatagramShowsErrorAndStoresNothing)
{
    create();
    Bytes oversized(1100, 0);
    std::copy(BetaDatagram.begin(), BetaDatagram.end(), oversized.begin());
    const std::string gamma = "gamma";
    std::copy(gamma.begin(), gamma.end(), oversized.begin() + 12);

    const TestSocket sender;
    sender.sendToDaemon(oversized);
    ASSERT_TRUE(processUntil([&] { return errorBoxShown(); }));
    EXPECT_FALSE(QFile::exists(QStringLiteral("whod.gamma")));

    // The endpoint goes on receiving.
    sender.sendToDaemon(BetaDatagram);
    EXPECT_TRUE(processUntil([] { return QFile::exists(QStringLiteral("whod.beta")); }));
}

TEST_F(DaemonWindow, NothingIsStoredWhileStopped)
{
    create();
    window->StopButton->click();
    const TestSocket sender;
    sender.sendToDaemon(BetaDatagram);
    processFor(300);
    EXPECT_FALSE(QFile::exists(QStringLiteral("whod.beta")));

    // A notification that comes in late is not even read.
    window->UDPRwhodData(-1);
    EXPECT_TRUE(capture.boxes.empty());
}

TEST_F(DaemonWindow, FailedOwnSpoolWriteIsReportedAndTheServerIsOpenAgain)
{
    create();
    ASSERT_TRUE(QFile::remove(QStringLiteral("whod.localhost")));
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("whod.localhost")));

    window->UpdateData();
    ASSERT_EQ(capture.boxes.size(), 1u);
    EXPECT_EQ(capture.boxes[0].icon, ErrorReport::Icon::Stop);
    EXPECT_NE(capture.boxes[0].text.find("whod.localhost"), std::string::npos);
    EXPECT_TRUE(window->Daemon->Running);
    EXPECT_TRUE(window->UDPRwhod->isOpen());
    EXPECT_FALSE(port513Free());
}

// A spool that cannot be written must not take the host off the network:
// every datagram goes out, and only then is the failure reported.
TEST_F(DaemonWindow, AnnouncementGoesOutWhenTheOwnSpoolFileCannotBeWritten)
{
    const struct { const char *name; bool readOnly; const char *text; } cases[] = {
        {"read-only", true, "whod.localhost: Read-only file system."},
        {"full", false, "whod.localhost: No space left on device."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        spoolOnTmpfs(c.readOnly);
        {
            // The holder of 513 hears every neighbour's datagram, from 1024.
            const TestSocket holder(513);
            ASSERT_TRUE(holder.bound());
            bool heardBeforeReport = false;
            capture.boxes.clear();
            ErrorReport::setPresenter([&](const ErrorReport::Box &box) {
                if (box.icon == ErrorReport::Icon::Stop)
                    heardBeforeReport = holder.pending();
                capture.boxes.push_back(box);
            });
            create();

            const std::vector<TestSocket::Datagram> heard = holder.drain();
            EXPECT_EQ(heard.size(), 252u);
            for (const TestSocket::Datagram &d : heard) {
                EXPECT_EQ(d.fromPort, 1024);
                EXPECT_EQ(d.bytes.size(), 84u);
            }
            std::vector<std::string> reports;
            for (const ErrorReport::Box &box : capture.boxes)
                if (box.icon == ErrorReport::Icon::Stop)
                    reports.push_back(box.text);
            EXPECT_EQ(reports, Lines{c.text});
            EXPECT_TRUE(heardBeforeReport);
            EXPECT_EQ(spoolEntries(), QStringList());
            window.reset();
        }
        ASSERT_EQ(::umount2(spoolDir.path().toLocal8Bit().constData(), MNT_DETACH), 0);
        mounted = false;
        ASSERT_TRUE(QDir::setCurrent(spoolDir.path()));
    }
}

// Records from many hosts into a read-only spool: one line says why, its
// copies for the other names are counted, and no box opens.
TEST_F(DaemonWindow, DistinctHostNamesIntoAReadOnlySpoolAreOneLineAndNoBox)
{
    create();
    spoolOnTmpfs(true);
    constexpr int Hosts = 100;
    const StderrCapture stderrLines;
    const TestSocket sender;
    for (int i = 0; i < Hosts; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "h%03d", i);
        Bytes datagram = BetaDatagram;
        std::fill(datagram.begin() + 12, datagram.begin() + 44, 0);
        std::copy(name, name + 4, datagram.begin() + 12);
        sender.sendToDaemon(datagram);
    }
    processFor(500);
    ErrorReport::flushRepeats();

    EXPECT_EQ(stderrLines.linesStartingWith("Tavrind: "),
              (Lines{"Tavrind: records not stored in the spool: Read-only file system",
                     "Tavrind: records not stored in the spool: Read-only file system (repeated 99 times)"}));
    EXPECT_TRUE(capture.boxes.empty());
    EXPECT_TRUE(window->Daemon->Running);
    EXPECT_TRUE(window->UDPRwhod->isOpen());
}

// Without a screen nobody can dismiss a box: the programs install none, and
// every report is its line on standard error, returning at once.
TEST_F(DaemonWindow, HeadlessPortHeldAtStartUpAnnouncesWithoutWaitingOnABox)
{
    ASSERT_TRUE(withoutScreen());
    installMessageBoxes();
    // Should a box open after all, it is counted and closed, so that the
    // test fails instead of hanging.
    int boxesSeen = 0;
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                ++boxesSeen;
                box->done(QMessageBox::Ok);
            }
    });
    guard.start(1000);

    const TestSocket holder(513);
    ASSERT_TRUE(holder.bound());
    const StderrCapture stderrLines;
    create();
    const std::vector<TestSocket::Datagram> heard = holder.drain();
    window->show();

    EXPECT_EQ(boxesSeen, 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(heard.size(), 252u);
    for (const TestSocket::Datagram &d : heard)
        EXPECT_EQ(d.fromPort, 1024);
    EXPECT_EQ(stderrLines.linesStartingWith("Tavrind: "),
              Lines{"Tavrind: Error: socket error 98: Address already in use"});
}

TEST_F(DaemonWindow, HostNameThatDoesNotResolveIsSaidOnce)
{
    ASSERT_TRUE(setHostName("no-such-host.invalid"));
    const StderrCapture stderrLines;
    create();
    EXPECT_EQ(window->Daemon->NeighborCount, 0);
    EXPECT_EQ(window->StatusLabel->text(),
              QStringLiteral("Status: server started; host name does not resolve."));
    const auto fits = [](const QLabel *label) {
        return label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
    };
    EXPECT_TRUE(fits(window->StatusLabel));

    // Ticks and a stop and start later, nothing more is said; the status
    // line keeps the reason while the daemon runs.
    window->UpdateData();
    window->StopButton->click();
    window->StartButton->click();
    window->UpdateData();
    EXPECT_EQ(stderrLines.linesStartingWith("Tavrind: "),
              Lines{"Tavrind: the host name does not resolve to an IPv4 address: no neighbours, "
                    "nothing is announced until it does"});
    EXPECT_EQ(window->StatusLabel->text(),
              QStringLiteral("Status: server started; host name does not resolve."));
    EXPECT_TRUE(QFile::exists(QStringLiteral("whod.no-such-host")));
    EXPECT_TRUE(capture.boxes.empty());

    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/pictures");
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(window->grab().save(dir + QStringLiteral("/daemon-unresolved.png")));
}

// The Linux system source itself, over login records that the test writes,
// with the memory load and the time since boot pinned so that every byte of
// the own record is known.
class PinnedLinuxSource : public LinuxSystemSource
{
public:
    using LinuxSystemSource::LinuxSystemSource;
    void globalMemoryStatus(MemoryStatus &status) override
    {
        status = {};
        status.dwMemoryLoad = 11;
    }
    uint64_t tickCount64() override { return 3723456; }
};

// The own record of host "localhost" with load readings 11 as far back as
// `readings` go, and the entry of `user` (8 bytes) when given.
Bytes localhostRecord(int readings, const Bytes &user = {})
{
    Bytes record = {
        0x01, 0x01, 0x00, 0x00, 0x8B, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't', 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x0B, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00,
    };
    for (int older = readings; older < 3; ++older)
        record[std::size_t(44 + 4 * older)] = 0;
    if (user.empty())
        return record;
    const Bytes entry = {'w', 'i', 'n', '9', '5', 0, 0, 0};
    const Bytes times = {0xB5, 0xB4, 0xE1, 0x65, 0x00, 0x00, 0x00, 0x00}; // Now - 3723, idle 0
    record.insert(record.end(), entry.begin(), entry.end());
    record.insert(record.end(), user.begin(), user.end());
    record.insert(record.end(), times.begin(), times.end());
    return record;
}

// Started while nobody is logged on, as the service is at boot, the daemon
// names whoever the login records hold at each announcement.
TEST_F(DaemonWindow, EachAnnouncementNamesWhoeverIsAtTheMachineThen)
{
    using LinuxFacts::LoginSession;
    constexpr int64_t Second = 1000000;
    const LoginRecordsFile records({});
    PinnedLinuxSource linuxSystem(records.path());
    window = std::make_unique<TRwhoServer>(linuxSystem);
    std::vector<Bytes> own = {spool(QStringLiteral("whod.localhost")).value_or(Bytes{})};
    const std::vector<std::vector<LoginSession>> logins = {
        {{true, "alice", "tty1", "", (Now + 60) * Second}},
        // alice has logged off; bob sits at the second console, and someone
        // logged in from afar before him does not count.
        {{true, "mallory", "pts/0", "203.0.113.7", (Now + 90) * Second},
         {true, "bob", "tty2", "", (Now + 120) * Second}},
        {},
    };
    for (const std::vector<LoginSession> &sessions : logins) {
        records.write(sessions);
        window->UpdateData();
        own.push_back(spool(QStringLiteral("whod.localhost")).value_or(Bytes{}));
    }
    window.reset();

    EXPECT_EQ(own[0], localhostRecord(1));
    EXPECT_EQ(own[1], localhostRecord(2, {'a', 'l', 'i', 'c', 'e', 0, 0, 0}));
    EXPECT_EQ(own[2], localhostRecord(3, {'b', 'o', 'b', 0, 0, 0, 0, 0}));
    EXPECT_EQ(own[3], localhostRecord(3));
    EXPECT_TRUE(capture.boxes.empty());
}

// Pictures of the window in both states, next to the test binary
// (pictures/), so that it can be looked at without a display.
TEST_F(DaemonWindow, RendersBothStatesToPictures)
{
    create();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/pictures");
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(window->grab().save(dir + QStringLiteral("/daemon-started.png")));
    window->StopButton->click();
    EXPECT_TRUE(window->grab().save(dir + QStringLiteral("/daemon-stopped.png")));
}

TEST_F(DaemonWindow, ExitClosesWithoutABox)
{
    for (bool stopFirst : {false, true}) {
        create();
        window->show();
        if (stopFirst)
            window->StopButton->click();
        window->BitBtn1->click();
        EXPECT_FALSE(window->isVisible()) << stopFirst;
        window.reset();
        EXPECT_TRUE(port513Free()) << stopFirst;
        EXPECT_TRUE(capture.boxes.empty()) << stopFirst;
    }
}

// The machine's name as the resolver will know it: a hosts file of the
// test's own laid over /etc/hosts (in the test's mount namespace only) and
// rewritten in place as the address comes and moves.
class HostsFile
{
public:
    HostsFile() : m_path(m_dir.filePath(QStringLiteral("hosts")).toStdString())
    {
        write("");
        m_mounted = ::mount(m_path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    }
    ~HostsFile()
    {
        if (m_mounted)
            ::umount2("/etc/hosts", MNT_DETACH);
    }
    HostsFile(const HostsFile &) = delete;
    HostsFile &operator=(const HostsFile &) = delete;

    bool mounted() const { return m_mounted; }
    void write(const std::string &lines) const
    {
        std::ofstream(m_path, std::ios::trunc) << "127.0.0.1 localhost\n" << lines;
    }

private:
    QTemporaryDir m_dir;
    std::string m_path;
    bool m_mounted = false;
};

std::set<std::string> slash24Except(const std::string &prefix, int own)
{
    std::set<std::string> addresses;
    for (int i = 1; i <= 253; ++i)
        if (i != own)
            addresses.insert(prefix + std::to_string(i));
    return addresses;
}

// Started before its name resolves, as a service may start before the
// network has given the address: the first tick after the address came
// announces to its /24, and when the address moves to another /24 the next
// tick announces there. Each change is one line, never a box.
TEST_F(DaemonWindow, TheTargetsFollowTheAddressFromTickToTick)
{
    const HostsFile hosts;
    ASSERT_TRUE(hosts.mounted());
    ASSERT_TRUE(setHostName("latehost"));
    // The holder of 513 hears every datagram the daemon sends (from 1024).
    const TestSocket holder(513);
    ASSERT_TRUE(holder.bound());
    const StderrCapture stderrLines;
    create();
    EXPECT_EQ(window->Daemon->NeighborCount, 0);
    window->UpdateData();
    EXPECT_EQ(holder.destinations(), std::set<std::string>{});
    EXPECT_EQ(window->StatusLabel->text(),
              QStringLiteral("Status: server started; host name does not resolve."));

    hosts.write("127.0.5.1 latehost\n");
    window->UpdateData();
    EXPECT_EQ(holder.destinations(), slash24Except("127.0.5.", 1));
    EXPECT_EQ(window->StatusLabel->text(), QStringLiteral("Status: server started."));

    hosts.write("127.0.6.9 latehost\n");
    window->UpdateData();
    EXPECT_EQ(holder.destinations(), slash24Except("127.0.6.", 9));
    window->UpdateData();
    EXPECT_EQ(holder.destinations(), slash24Except("127.0.6.", 9));

    EXPECT_EQ(stderrLines.linesStartingWith("Tavrind: "),
              (Lines{"Tavrind: the host name does not resolve to an IPv4 address: no neighbours, "
                     "nothing is announced until it does",
                     "Tavrind: Error: socket error 98: Address already in use",
                     "Tavrind: announcing to 127.0.5.2 to 127.0.5.253 from now on",
                     "Tavrind: announcing to 127.0.6.1 to 127.0.6.8, 127.0.6.10 to 127.0.6.253 from now on"}));
    for (const ErrorReport::Box &box : capture.boxes)
        EXPECT_EQ(box.text, "Error"); // the held port's, only
}

// With the reach "broadcast" the datagram follows the interface's prefix,
// and an address that leaves every interface sends nothing until it is
// back, said once, while the daemon runs on.
TEST_F(DaemonWindow, BroadcastFollowsThePrefix)
{
    const HostsFile hosts;
    ASSERT_TRUE(hosts.mounted());
    ASSERT_TRUE(setHostName("roamer"));
    hosts.write("10.77.0.3 roamer\n");
    ASSERT_TRUE(addLoopbackAddress("10.77.0.3", 24));
    const StderrCapture stderrLines;
    window = std::make_unique<TRwhoServer>(system, "broadcast");
    ASSERT_TRUE(window->started());
    const auto broadcastTargets = [&] {
        std::vector<std::string> addresses;
        for (const SendTarget &t : window->Daemon->Targets)
            addresses.push_back(t.address + (t.delivery.kind == Delivery::Kind::Broadcast ? " broadcast" : ""));
        return addresses;
    };
    EXPECT_EQ(broadcastTargets(), Lines{"10.77.0.255 broadcast"});

    ASSERT_EQ(std::system("ip addr del 10.77.0.3/24 dev lo && ip addr add 10.77.0.3/22 dev lo"), 0);
    window->UpdateData();
    EXPECT_EQ(broadcastTargets(), Lines{"10.77.3.255 broadcast"});

    ASSERT_EQ(std::system("ip addr del 10.77.0.3/22 dev lo"), 0);
    window->UpdateData();
    window->UpdateData();
    EXPECT_EQ(broadcastTargets(), Lines{});
    EXPECT_TRUE(window->Daemon->Running);
    EXPECT_TRUE(window->UDPRwhod->isOpen());

    ASSERT_TRUE(addLoopbackAddress("10.77.0.3", 23));
    window->UpdateData();
    EXPECT_EQ(broadcastTargets(), Lines{"10.77.1.255 broadcast"});
    ASSERT_EQ(std::system("ip addr del 10.77.0.3/23 dev lo"), 0);

    EXPECT_EQ(stderrLines.linesStartingWith("Tavrind: "),
              (Lines{"Tavrind: announcing to broadcast 10.77.3.255 from now on",
                     "Tavrind: reach item \"broadcast\": no interface holds the own address (10.77.0.3); "
                     "allowed only when the host name resolves to an address of one of this machine's "
                     "interfaces; nothing is announced until it can be planned",
                     "Tavrind: announcing to broadcast 10.77.1.255 from now on"}));
    EXPECT_TRUE(capture.boxes.empty());
}

// Started while the reach cannot be planned on its address (the address
// not yet on an interface, as before DHCP, or on a /32), the daemon comes up
// all the same: it takes records, says why in one line, never a box, and
// announces from the first tick after the address is there.
TEST_F(DaemonWindow, AReachThatCannotBePlannedAtStartWaitsForTheAddress)
{
    const HostsFile hosts;
    ASSERT_TRUE(hosts.mounted());
    ASSERT_TRUE(setHostName("roamer"));
    hosts.write("10.77.0.3 roamer\n");
    const struct
    {
        const char *name;
        int prefixAtStart; // 0: none
        std::string report;
    } cases[] = {
        {"no interface holds the address", 0,
         "Tavrind: reach item \"broadcast\": no interface holds the own address (10.77.0.3); "
         "allowed only when the host name resolves to an address of one of this machine's "
         "interfaces; nothing is announced until it can be planned"},
        {"the address is a /32", 32,
         "Tavrind: reach item \"broadcast\": the interface holding 10.77.0.3 is a /32 and has no "
         "broadcast address; allowed on a prefix of 30 or shorter; nothing is announced until it "
         "can be planned"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's lines are its own, not repeats of the case before.
        ErrorReport::flushRepeats();
        QFile::remove(QStringLiteral("whod.beta"));
        if (c.prefixAtStart != 0) {
            ASSERT_TRUE(addLoopbackAddress("10.77.0.3", c.prefixAtStart));
        }
        const StderrCapture stderrLines;
        window = std::make_unique<TRwhoServer>(system, "broadcast");
        ASSERT_TRUE(window->started());
        EXPECT_TRUE(window->Daemon->Running);
        EXPECT_TRUE(window->UDPRwhod->isOpen());
        EXPECT_EQ(window->StatusLabel->text(), QStringLiteral("Status: server started."));
        EXPECT_TRUE(window->Daemon->Targets.empty());

        const TestSocket sender;
        sender.sendToDaemon(BetaDatagram);
        ASSERT_TRUE(processUntil([] { return QFile::exists(QStringLiteral("whod.beta")); }));
        EXPECT_EQ(spool(QStringLiteral("whod.beta")), BetaSpool);
        window->UpdateData();
        EXPECT_TRUE(window->Daemon->Targets.empty());

        if (c.prefixAtStart != 0) {
            ASSERT_EQ(std::system(("ip addr del 10.77.0.3/" + std::to_string(c.prefixAtStart)
                                   + " dev lo")
                                      .c_str()),
                      0);
        }
        ASSERT_TRUE(addLoopbackAddress("10.77.0.3", 24));
        window->UpdateData();
        ASSERT_EQ(window->Daemon->Targets.size(), 1u);
        EXPECT_EQ(window->Daemon->Targets[0].address, "10.77.0.255");
        EXPECT_EQ(window->Daemon->Targets[0].delivery.kind, Delivery::Kind::Broadcast);
        window->UpdateData();
        ASSERT_EQ(std::system("ip addr del 10.77.0.3/24 dev lo"), 0);

        EXPECT_EQ(stderrLines.linesStartingWith("Tavrind: "),
                  (Lines{c.report, "Tavrind: announcing to broadcast 10.77.0.255 from now on"}));
        EXPECT_TRUE(capture.boxes.empty());
        window.reset();
    }
}

} // namespace
