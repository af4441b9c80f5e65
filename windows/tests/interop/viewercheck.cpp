// The viewer window, in-process, over the spool directory it is started in:
// prints both views and exits 0 when lnxhost shows up with user root in the
// users view and as "up" in the uptime view. For the interop test.
#include "errorreport.h"
#include "rwhodlgres.h"
#include "timebase.h"
#include "trwho.h"
#include "widetext.h"
#include "windowdriver.h"

#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

std::string cell(HWND list, int row, int column)
{
    wchar_t text[256] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 256;
    SendMessageW(list, LVM_GETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&item));
    return narrow(text);
}

std::vector<Row> shownRows(HWND list)
{
    std::vector<Row> rows(std::size_t(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)));
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < 5; ++c)
            rows[r].push_back(cell(list, int(r), c));
    return rows;
}

// Clicks the button and returns the grid's rows, printed.
std::vector<Row> view(const TRwho &window, int button, const char *name)
{
    SendMessageW(window.item(button), BM_CLICK, 0, 0);
    pumpMessages(window.handle(), 100);
    const std::vector<Row> rows = shownRows(window.item(IDC_STRINGGRID1));
    for (const Row &row : rows)
        std::printf("%s: %s | %s | %s | %s | %s\n", name, row[0].c_str(), row[1].c_str(),
                    row[2].c_str(), row[3].c_str(), row[4].c_str());
    return rows;
}

bool has(const std::vector<Row> &rows, const std::string &first, const std::string &second)
{
    for (const Row &row : rows) {
        if (row[0] == first && row[1] == second)
            return true;
    }
    return false;
}

} // namespace

int main()
{
    TimeBaseStartup();
    ErrorReport::setApplicationName("Tavrin");
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    TRwho window(GetModuleHandleW(nullptr));
    if (!window.handle())
        return 2;
    ShowWindow(window.handle(), SW_SHOW);
    pumpMessages(window.handle(), 100);
    const bool userShown = has(view(window, IDC_GETUSERS, "users"), "root", "lnxhost");
    const bool hostUp = has(view(window, IDC_GETUPTIME, "uptime"), "lnxhost", "up");
    std::printf("lnxhost user root shown: %s, lnxhost up: %s\n", userShown ? "yes" : "no",
                hostUp ? "yes" : "no");
    std::fflush(stdout);
    return userShown && hostUp ? 0 : 1;
}
