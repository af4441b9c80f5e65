#pragma once

#include "rwhoviews.h"
#include "trwhoclient.h"

#include <QWidget>

#include <memory>

namespace Ui {
class TRwho;
}

// The viewer's window: a users view and an uptime view of the spool
// directory, shown in one grid and filled afresh whenever asked, never by
// itself. The spool directory is the working directory.
class TRwho : public QWidget
{
    Q_OBJECT

public:
    explicit TRwho(QWidget *parent = nullptr);
    ~TRwho() override;

    void ShowUsers();
    void ShowUptime();
    // Lists the spool directory into the hidden FileListBox1 and from there
    // into the client.
    void ScanSpool();

    // For tests: how many fills have run, and the client while the window
    // owns one (from FormCreate until FormClose).
    int fillCount() const { return m_fillCount; }
    const TRwhoClient *client() const { return Client.get(); }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void FormClose();
    void GetUsersClick();
    void GetUptimeClick();
    void TabbedNotebook1Change(int NewTab);
    void ExitClick();

    void applyDesignFonts();
    void setUpGrid();
    void fill(const GridRow &titles, void (*fillRows)(TRwhoClient &, GridRows &));
    void showRows(const GridRows &rows);

    std::unique_ptr<Ui::TRwho> ui;
    std::unique_ptr<TRwhoClient> Client;
    int m_fillCount = 0;
};
