#pragma once

#include "rwhoviews.h"
#include "trwhoclient.h"

#include <QDialog>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TRwho;
}
class TGridModel;

// The viewer's window: a users view and an uptime view of the spool
// directory, shown in one grid and filled afresh whenever asked, never by
// itself. The spool directory is the working directory.
class TRwho : public QDialog
{
    Q_OBJECT

public:
    enum View { Users = 0, Uptime = 1 };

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

public slots:
    // Escape closes the window the way Exit does.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void FormClose();
    void GetUsersClick();
    void GetUptimeClick();
    void TabbedNotebook1Change(int NewTab);
    void ExitClick();
    void refill();

    void applyDesignFonts();
    void setUpGrid();
    void connectEvents();
    void showFileNames(const std::vector<std::string> &names);
    void fill(View view);
    void showRows(View view, ValueFill fill);
    void rememberSortOrder(int column, Qt::SortOrder order);
    void act(const std::function<void()> &handler);
    void notice(std::exception_ptr error);

    std::unique_ptr<Ui::TRwho> ui;
    TGridModel *m_model = nullptr;
    std::unique_ptr<TRwhoClient> Client;
    int m_fillCount = 0;
    View m_shown = Users;
    // Each view keeps the sort order the user chose for it.
    struct SortChoice
    {
        int column = -1;
        Qt::SortOrder order = Qt::AscendingOrder;
    };
    std::array<SortChoice, 2> m_sortChoices;
    // While a user action runs: the first error of its fills, reported once
    // when the action ends.
    std::exception_ptr *m_actionError = nullptr;
};
