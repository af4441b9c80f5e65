/*
 * Runs an rwho daemon from a Qt window: a timer tick, a button press or an arriving datagram
 * reaches a slot, and the slot runs its body inside guarded(). On the way out, announce()
 * refreshes the own status record, writes it to the spool and sends it to the neighbours one at a
 * time. On the way in, receive() lets acceptDatagram() convert a record and stores it under the
 * name that call returns. Both paths depend on Running and share the server endpoint, which
 * announce() closes while it sends. The neighbour table has to be filled before the first
 * announcement.
 */
#include "rwhod.h"

#include "ui_rwhod.h"

#include "announcement.h"
#include "errorreport.h"
#include "reception.h"
#include "spoolfile.h"
#include "sysinf32.h"
#include "timebase.h"
#include "udpclient.h"
#include "udpserver.h"

#include <QCoreApplication>
#include <QFont>
#include <QStyle>
#include <QTimer>

#include <array>
#include <cstdio>

namespace {

const QString WhoService = QStringLiteral("who");
// Three minutes: 180000 / 1000 / 60 = 3.
constexpr int AnnouncementInterval = 180000; // ms

} // namespace

// FormCreate() comes last because it already announces, and that needs both endpoints and SysInfo
// in place.
TRwhoServer::TRwhoServer(SystemSource &system, QWidget *parent)
    : QWidget(parent), m_system(system), ui(std::make_unique<Ui::TRwhoServer>())
{
    // MS Sans Serif is a Windows bitmap face. Liberation Sans, with Arial's
    // widths, is the nearest here: in it the texts fit their labels.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    ui->setupUi(this);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    TitleLabel = ui->TitleLabel;
    Label1 = ui->Label1;
    StatusLabel = ui->StatusLabel;
    StartButton = ui->StartButton;
    StopButton = ui->StopButton;
    BitBtn1 = ui->BitBtn1;
    StartButton->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    StopButton->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    StartButton->setFocus();

    UDPRwhod = new UdpServer(this);
    UDPRwhod->setPort(WhoService);
    connect(UDPRwhod, &UdpServer::data, this, &TRwhoServer::UDPRwhodData);
    connect(UDPRwhod, &UdpServer::error, this, &TRwhoServer::UDPRwhodError);

    RwhoUDPClient = new UdpClient(this);
    RwhoUDPClient->setPort(WhoService);
    RwhoUDPClient->setAuthorized(true);

    RwhoTimer = new QTimer(this);
    RwhoTimer->setInterval(AnnouncementInterval);
    connect(RwhoTimer, &QTimer::timeout, this, &TRwhoServer::UpdateData);
    // The timer keeps ticking while the server is stopped; announce() then returns at once.
    // Starting again does not reset its phase, so the next tick may follow the start's own
    // announcement by less than three minutes.
    RwhoTimer->start();

    SysInfo = new TSysInfo32(system, this);

    connect(StartButton, &QPushButton::clicked, this, &TRwhoServer::StartButtonClick);
    connect(StopButton, &QPushButton::clicked, this, &TRwhoServer::StopButtonClick);
    connect(BitBtn1, &QPushButton::clicked, this, &TRwhoServer::BitBtn1Click);

    FormCreate();
}

// Defined here, not in the header, because the unique_ptr can delete Ui::TRwhoServer only where
// that type is complete.
TRwhoServer::~TRwhoServer()
{
    FormDestroy();
}

void TRwhoServer::FormCreate()
{
    guarded([&] {
        BuildNeighbors();
        // Set before startServer(), whose announce() would otherwise return without sending.
        Running = true;
        startServer();
    });
}

void TRwhoServer::UpdateData()
{
    guarded([&] { announce(); });
}

void TRwhoServer::StartButtonClick()
{
    guarded([&] {
        // A second press must neither open the server again nor send an extra announcement.
        if (Running)
            return;
        Running = true;
        startServer();
    });
}

void TRwhoServer::StopButtonClick()
{
    guarded([&] {
        if (!Running)
            return;
        Running = false;
        UDPRwhod->close();
        showStatus(QStringLiteral("Status: server stopped."));
    });
}

void TRwhoServer::BitBtn1Click()
{
    guarded([&] { close(); });
}

void TRwhoServer::FormDestroy()
{
    guarded([&] {
        // Deleting a child takes it off its parent's list, so the window does not delete it again.
        // The null pointer makes a repeated call harmless.
        delete UDPRwhod;
        UDPRwhod = nullptr;
    });
}

void TRwhoServer::UDPRwhodData(int socket)
{
    guarded([&] { receive(socket); });
}

void TRwhoServer::UDPRwhodError(int code, const QString &text)
{
    guarded([&] {
        // The box says only "Error"; whoever looks after the machine finds
        // the cause on standard error.
        std::fprintf(stderr, "%s: socket error %d: %s\n",
                     qPrintable(QCoreApplication::applicationName()), code, qPrintable(text));
        // Flushed before ShowInformation() runs, so the cause is out first even if standard error
        // is buffered.
        std::fflush(stderr);
        ShowInformation(QStringLiteral("Error"));
    });
}

void TRwhoServer::BuildNeighbors()
{
    NeighborCount = buildNeighborTable(UDPRwhod->localAddress().toStdString(), Neighbors);
}

void TRwhoServer::showStatus(const QString &text)
{
    // The label grows with its text, as an auto-sized label does, so that no
    // face draws the status cut off.
    StatusLabel->setText(text);
    // Measured after setText(), so the hint is for the new text. The label only widens: a shorter
    // text later keeps the larger width.
    const int needed = StatusLabel->sizeHint().width();
    if (needed > StatusLabel->width())
        StatusLabel->resize(needed, StatusLabel->height());
}

void TRwhoServer::startServer()
{
    // If this throws, neither the status text changes nor an announcement goes out.
    UDPRwhod->open();
    showStatus(QStringLiteral("Status: server started."));
    announce();
}

void TRwhoServer::announce()
{
    if (!Running)
        return;
    const std::string hostName = UDPRwhod->localHostName().toStdString();
    // Eight fields of four bytes each, 8 * 4 = 32, the size that dwLength states.
    static_assert(sizeof(MemoryStatus) == 32);
    MemStatus.dwLength = sizeof(MemoryStatus);
    m_system.globalMemoryStatus(MemStatus);
    // Memory load and tick count are fresh for each announcement, but the user name is the one
    // SysInfo probed at construction.
    const int entries = refreshStatusRecord(Status, hostName, MemStatus.dwMemoryLoad,
                                            m_system.tickCount64(),
                                            SysInfo->LoginUserName().str(), LocalToUnix(Now()));

    // One buffer serves both encodings, so the spool file must be written before the network
    // encoding overwrites it. The length carries over because record and entry count stay the
    // same.
    std::array<uint8_t, MaxRecordSize> bytes{};
    const std::size_t length = encodeRecord(Status, entries, ByteOrder::Spool, bytes);
    // A failure here ends the announcement with the server still open.
    writeSpoolFile(spoolFileName(Status), std::span(bytes).first(length));
    encodeRecord(Status, entries, ByteOrder::Network, bytes);
    const std::span<const uint8_t> datagram = std::span(bytes).first(length);

    // Letting go of port 513 lets every datagram leave from it.
    UDPRwhod->close();
    for (int i = 0; i < NeighborCount; ++i) {
        RwhoUDPClient->setHost(QString::fromStdString(Neighbors[std::size_t(i)].Address));
        RwhoUDPClient->setPort(WhoService);
        RwhoUDPClient->setAuthorized(true);
        RwhoUDPClient->open();
        // A neighbour whose endpoint did not open is skipped and the loop goes on with the next.
        if (RwhoUDPClient->connected()) {
            RwhoUDPClient->send(datagram);
            RwhoUDPClient->close();
        }
    }
    UDPRwhod->open();
}

void TRwhoServer::receive(int socket)
{
    if (!Running)
        return;
    std::array<uint8_t, MaxRecordSize> buffer{};
    const int n = UDPRwhod->read(socket, buffer);
    if (n <= 0)
        return;
    const std::span<uint8_t> datagram = std::span(buffer).first(std::size_t(n));
    // The datagram is converted in place, so the bytes written here are already in spool order
    // with the receive time set. Host name "alpha" gives "whod.alpha"; a refused datagram gives no
    // name and is dropped.
    if (const auto name = acceptDatagram(datagram, LocalToUnix(Now())))
        writeSpoolFile(*name, datagram);
}
