#include "rwhod.h"

#include "ui_rwhod.h"

#include "errorreport.h"
#include "udpclient.h"
#include "udpserver.h"

#include <QFont>
#include <QStyle>
#include <QTimer>

namespace {

constexpr int AnnouncementInterval = 180000; // ms

} // namespace

TRwhoServer::TRwhoServer(SystemSource &system, const std::string &reach, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::TRwhoServer>())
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
    UDPRwhod->setPort("who");
    connect(UDPRwhod, &UdpServer::data, this, &TRwhoServer::UDPRwhodData);
    connect(UDPRwhod, &UdpServer::error, this, &TRwhoServer::UDPRwhodError);

    RwhoUDPClient = new UdpClient(this);
    RwhoUDPClient->setPort("who");
    RwhoUDPClient->setAuthorized(true);

    RwhoTimer = new QTimer(this);
    RwhoTimer->setInterval(AnnouncementInterval);
    connect(RwhoTimer, &QTimer::timeout, this, &TRwhoServer::UpdateData);
    RwhoTimer->start();

    Daemon = std::make_unique<TRwhoDaemon>(system, *UDPRwhod, *RwhoUDPClient,
                                           [this](const std::string &text) { showStatus(text); });
    // The name comes from the login records: the person at the machine, who
    // logs on and off while the daemon runs, whether it runs as the service
    // from boot on or in somebody's desktop session. So it is asked anew at
    // every announcement, from the first one on.
    Daemon->setUserEachAnnouncement(true);
    Daemon->setReach(reach);

    connect(StartButton, &QPushButton::clicked, this, &TRwhoServer::StartButtonClick);
    connect(StopButton, &QPushButton::clicked, this, &TRwhoServer::StopButtonClick);
    connect(BitBtn1, &QPushButton::clicked, this, &TRwhoServer::BitBtn1Click);

    Daemon->FormCreate();
}

TRwhoServer::~TRwhoServer()
{
    FormDestroy();
}

void TRwhoServer::UpdateData()
{
    Daemon->UpdateData();
}

void TRwhoServer::StartButtonClick()
{
    Daemon->StartButtonClick();
}

void TRwhoServer::StopButtonClick()
{
    Daemon->StopButtonClick();
}

void TRwhoServer::BitBtn1Click()
{
    guarded([&] { close(); });
}

void TRwhoServer::FormDestroy()
{
    guarded([&] {
        // Closing the endpoint can still report through the logic, so the
        // logic, which holds the endpoint by reference, goes after it.
        delete UDPRwhod;
        UDPRwhod = nullptr;
        Daemon.reset();
    });
}

void TRwhoServer::UDPRwhodData(int socket)
{
    Daemon->UDPRwhodData(socket);
}

void TRwhoServer::UDPRwhodError(int code, const QString &text)
{
    Daemon->UDPRwhodError(code, text.toLocal8Bit().toStdString());
}

void TRwhoServer::showStatus(const std::string &text)
{
    // The label grows with its text, as an auto-sized label does, so that no
    // face draws the status cut off.
    StatusLabel->setText(QString::fromStdString(text));
    const int needed = StatusLabel->sizeHint().width();
    if (needed > StatusLabel->width())
        StatusLabel->resize(needed, StatusLabel->height());
}
