#pragma once

#include "systemsource.h"
#include "trwhodaemon.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QTimer;
class UdpClient;
class UdpServer;

namespace Ui {
class TRwhoServer;
}

// The daemon's window in the Linux edition: it owns the endpoints, the timer
// and the daemon's logic (Daemon), and hands each event to it. The window
// comes up started, through FormCreate, with its first announcement already
// sent. Every announcement names whoever the system source says is at the
// machine at that moment.
class TRwhoServer : public QWidget
{
    Q_OBJECT

public:
    // `system` must outlive the window; every announcement reads it.
    // `reach` is the reach's text (empty: the default /24).
    explicit TRwhoServer(SystemSource &system, const std::string &reach = {},
                         QWidget *parent = nullptr);
    ~TRwhoServer() override;

    // Components.
    UdpServer *UDPRwhod = nullptr;
    UdpClient *RwhoUDPClient = nullptr;
    QTimer *RwhoTimer = nullptr;
    QLabel *TitleLabel = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *StatusLabel = nullptr;
    QPushButton *StartButton = nullptr;
    QPushButton *StopButton = nullptr;
    QPushButton *BitBtn1 = nullptr;

    std::unique_ptr<TRwhoDaemon> Daemon;

    // False when FormCreate refused the reach (reported): the program ends.
    bool started() const { return Daemon->refusal().empty(); }

public slots:
    void UpdateData();
    void StartButtonClick();
    void StopButtonClick();
    void BitBtn1Click();
    void UDPRwhodData(int socket);
    void UDPRwhodError(int code, const QString &text);

private:
    void FormDestroy();
    void showStatus(const std::string &text);

    std::unique_ptr<Ui::TRwhoServer> ui;
};
