#pragma once

#include "dialogwindow.h"
#include "displayscale.h"
#include "fontset.h"
#include "pixeldesign.h"
#include "stringgrid.h"
#include "trwhoclient.h"
#include "viewtexts.h"

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The viewer's window in the Windows edition: a dialog from the stored design
// (rwhodlg.rc) with a users view and an uptime view of the spool directory,
// shown in one grid and filled afresh whenever asked, never by itself: by
// the buttons, the tabs, or F5 for the view shown. The spool directory is
// the working directory. The window is shown by its owner after creation.
class TRwho final : public DialogWindow
{
public:
    explicit TRwho(HINSTANCE instance);
    ~TRwho() override;

    void ShowUsers();
    void ShowUptime();
    // Lists the spool directory into the hidden FileListBox1 and into the
    // client.
    void ScanSpool();

    // For tests: how many fills have run, and the client while the window
    // owns one (from FormCreate until FormClose).
    int fillCount() const { return m_fillCount; }
    // For tests: the DPI the window is laid out for.
    int dpi() const { return m_dpi; }
    const TRwhoClient *client() const { return Client.get(); }

private:
    INT_PTR handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void createComponents();
    // The window moved to a display of another scale: laid out anew at
    // `dpi`, within `suggested`, the grid's rows, order and scroll kept.
    void dpiChanged(int dpi, const RECT &suggested);
    void command(int id);
    INT_PTR notify(const NMHDR &note);

    void FormCreate();
    void FormClose();
    void GetUsersClick();
    void GetUptimeClick();
    void TabbedNotebook1Change(int NewTab);
    void ExitClick();
    void refill();
    void sortByTitle(int column);

    // Selecting a page by program sends no notification, so the change is
    // handled here as a click on the tab would be.
    void selectPage(int page);
    void fill(View view);
    // One user action, one report: the fills an action runs keep their first
    // failure, which the action reports once it has finished.
    void act(const std::function<void()> &handler);
    void keepFailure(std::exception_ptr failure);

    FontSet m_fonts;
    std::optional<PixelDesign> m_design;
    int m_dpi = DesignDpi;
    std::unique_ptr<StringGrid> StringGrid1;
    std::unique_ptr<TRwhoClient> Client;
    int m_fillCount = 0;
    std::exception_ptr m_actionFailure;
    View m_shown = View::Users;
    // The view the grid's accessible name says, none before the first fill.
    std::optional<View> m_named;
    // The names FileListBox1 holds, so that a refill of an unchanged spool
    // leaves it alone.
    std::vector<std::string> m_listed;
    // Each view keeps the order its user chose, from one fill to the next.
    std::array<GridSort, 2> m_sortChoices;
};
