#pragma once

#include "neighbortable.h"
#include "statusrecord.h"
#include "systemsource.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class QLabel;
class QPushButton;
class QTimer;
class TSysInfo32;
class UdpClient;
class UdpServer;

namespace Ui {
class TRwhoServer;
}

// The daemon's window, and the daemon itself: it owns the endpoints, the
// timer, the probe, the own status record and the neighbour table, and its
// handlers are the whole of the daemon's logic.
//
// Run states: started (Running, UDPRwhod open on port 513, a tick announces)
// and stopped (not Running, UDPRwhod closed, a tick does nothing). The window
// comes up started, through FormCreate, with its first announcement already
// sent.
//
// Every handler runs inside guarded(): a failure is shown by the standard
// error report and the daemon goes on with its next event.
class TRwhoServer : public QWidget
{
    Q_OBJECT

public:
    // `system` must outlive the window; every announcement reads it.
    explicit TRwhoServer(SystemSource &system, QWidget *parent = nullptr);
    ~TRwhoServer() override;

    // Components.
    UdpServer *UDPRwhod = nullptr;
    UdpClient *RwhoUDPClient = nullptr;
    QTimer *RwhoTimer = nullptr;
    TSysInfo32 *SysInfo = nullptr;
    QLabel *TitleLabel = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *StatusLabel = nullptr;
    QPushButton *StartButton = nullptr;
    QPushButton *StopButton = nullptr;
    QPushButton *BitBtn1 = nullptr;

    // State.
    StatusRecord Status; // host byte order, refreshed in place
    bool Running = false;
    NeighborTable Neighbors;
    uint8_t NeighborCount = 0;
    MemoryStatus MemStatus;

public slots:
    void FormCreate();
    void UpdateData();
    void StartButtonClick();
    void StopButtonClick();
    void BitBtn1Click();
    void FormDestroy();
    void UDPRwhodData(int socket);
    void UDPRwhodError(int code, const QString &text);

private:
    void BuildNeighbors();
    // The bodies of the handlers above; these may throw.
    void announce();
    void startServer();
    void showStatus(const QString &text);
    void receive(int socket);

    SystemSource &m_system;
    std::unique_ptr<Ui::TRwhoServer> ui;
};
