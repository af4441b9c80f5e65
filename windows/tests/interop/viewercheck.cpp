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

std::vector<Row> shownRows(HWND list)
{
    return listViewRows(list, 5);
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
