#include "trwho.h"

#include <utility>
#include <vector>

#include "accessiblename.h"
#include "errorreport.h"
#include "rwhodlgres.h"
#include "spoollisting.h"
#include "widetext.h"

#include <commctrl.h>

namespace {

constexpr int RowHeight = 20;
constexpr ControlFont DesignFonts[] = {{IDC_LABEL2, L"Arial", 20, true},
                                       {IDC_TABBEDNOTEBOOK1, L"MS Sans Serif", 13, false},
                                       {IDC_STRINGGRID1, L"Arial Narrow", 15, false},
                                       {IDC_LABEL1, L"Arial Narrow", 13, true},
                                       {IDC_GETUSERS, L"Arial", 17, false},
                                       {IDC_GETUPTIME, L"Arial", 17, false},
                                       {IDC_EXIT, L"Arial", 17, false},
                                       {IDC_FILELISTBOX1, L"Arial", 17, false}};
// What the dialog manager and the accelerator table say in WM_COMMAND.
constexpr WORD FromControl = BN_CLICKED;
constexpr WORD FromAccelerator = 1;

void addTab(HWND notebook, int index, const wchar_t *text)
{
    TCITEMW tab{};
    tab.mask = TCIF_TEXT;
    tab.pszText = const_cast<wchar_t *>(text);
    SendMessageW(notebook, TCM_INSERTITEMW, WPARAM(index), reinterpret_cast<LPARAM>(&tab));
}

} // namespace

TRwho::TRwho(HINSTANCE instance)
{
    create(instance, IDD_RWHO);
}

TRwho::~TRwho()
{
    destroy();
}

INT_PTR TRwho::handleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        createComponents();
        act([this] { FormCreate(); });
        SetFocus(item(IDC_GETUSERS));
        return FALSE; // the focus is set
    case WM_COMMAND:
        if (HIWORD(wParam) == FromControl || HIWORD(wParam) == FromAccelerator)
            command(LOWORD(wParam));
        return TRUE;
    case WM_NOTIFY:
        return notify(*reinterpret_cast<const NMHDR *>(lParam));
    case WM_DPICHANGED:
        dpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT *>(lParam));
        return TRUE;
    case WM_CLOSE:
        guarded([this] { FormClose(); });
        DestroyWindow(handle());
        return TRUE;
    case WM_DESTROY:
        clearAccessibleName(item(IDC_STRINGGRID1));
        StringGrid1.reset();
        // Closing the only window ends the program.
        PostQuitMessage(0);
        return TRUE;
    default:
        return FALSE;
    }
}

INT_PTR TRwho::notify(const NMHDR &note)
{
    if (note.idFrom == IDC_TABBEDNOTEBOOK1 && note.code == TCN_SELCHANGE) {
        const int page = int(SendMessageW(note.hwndFrom, TCM_GETCURSEL, 0, 0));
        act([this, page] { TabbedNotebook1Change(page); });
    }
    if (!StringGrid1 || note.hwndFrom != item(IDC_STRINGGRID1))
        return FALSE;
    if (note.code == LVN_COLUMNCLICK)
        sortByTitle(reinterpret_cast<const NMLISTVIEW &>(note).iSubItem);
    // The list holds no texts: it asks for those of the cells it draws.
    if (note.code == LVN_GETDISPINFOW) {
        StringGrid1->cellAsked(*reinterpret_cast<NMLVDISPINFOW *>(const_cast<NMHDR *>(&note)));
        return TRUE;
    }
    if (note.code == LVN_ODFINDITEMW) {
        const auto &find = reinterpret_cast<const NMLVFINDITEMW &>(note);
        SetWindowLongPtrW(handle(), DWLP_MSGRESULT, StringGrid1->findRow(find.iStart, find.lvfi));
        return TRUE;
    }
    if (note.code == NM_CUSTOMDRAW) {
        // A dialog answers a notification through its message result.
        const LRESULT answer = StringGrid1->customDraw(reinterpret_cast<const NMLVCUSTOMDRAW &>(note));
        SetWindowLongPtrW(handle(), DWLP_MSGRESULT, answer);
        return TRUE;
    }
    return FALSE;
}

void TRwho::createComponents()
{
    keepDialogFromRescaling(handle());
    m_design.emplace(handle());
    m_dpi = windowDpi(handle());
    m_design->placeChildren(m_dpi);
    m_design->sizeClient(m_dpi);
    applyFonts(handle(), m_fonts, DesignFonts, m_dpi);
    addTab(item(IDC_TABBEDNOTEBOOK1), 0, L"Users");
    addTab(item(IDC_TABBEDNOTEBOOK1), 1, L"Uptime");
    StringGrid1 = std::make_unique<StringGrid>(item(IDC_STRINGGRID1), scaledPixels(RowHeight, m_dpi));
}

void TRwho::dpiChanged(int dpi, const RECT &suggested)
{
    if (!m_design || !StringGrid1 || dpi <= 0)
        return;
    const int topRow = StringGrid1->topRow();
    const int fromDpi = std::exchange(m_dpi, dpi);
    applyFonts(handle(), m_fonts, DesignFonts, m_dpi);
    m_design->placeChildren(m_dpi);
    StringGrid1->rescale(scaledPixels(RowHeight, dpi), fromDpi, dpi);
    SetWindowPos(handle(), nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    StringGrid1->scrollToRow(topRow);
    RedrawWindow(handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void TRwho::command(int id)
{
    switch (id) {
    case IDC_GETUSERS:
        act([this] { GetUsersClick(); });
        break;
    case IDC_GETUPTIME:
        act([this] { GetUptimeClick(); });
        break;
    case IDC_EXIT:
    case IDCANCEL: // Escape
        act([this] { ExitClick(); });
        break;
    case IDC_REFILL:
        act([this] { refill(); });
        break;
    default:
        break;
    }
}

void TRwho::FormCreate()
{
    Client = std::make_unique<TRwhoClient>();
    ShowUsers();
}

void TRwho::FormClose()
{
    Client.reset();
}

void TRwho::GetUsersClick()
{
    selectPage(0);
    ShowUsers();
}

void TRwho::GetUptimeClick()
{
    ShowUptime();
    selectPage(1);
}

// Runs only when the page has really changed: by a button, a tab click or
// the arrow keys on the focused tabs.
void TRwho::TabbedNotebook1Change(int NewTab)
{
    if (NewTab == 0)
        ShowUsers();
    else if (NewTab == 1)
        ShowUptime();
}

void TRwho::ExitClick()
{
    SendMessageW(handle(), WM_CLOSE, 0, 0);
}

void TRwho::refill()
{
    fill(SendMessageW(item(IDC_TABBEDNOTEBOOK1), TCM_GETCURSEL, 0, 0) == 0 ? View::Users : View::Uptime);
}

// Sorting reorders the rows shown; it reads nothing.
void TRwho::sortByTitle(int column)
{
    GridSort &choice = m_sortChoices[std::size_t(m_shown)];
    choice = choice.afterClickOn(column);
    StringGrid1->setSort(choice);
}

void TRwho::selectPage(int page)
{
    HWND notebook = item(IDC_TABBEDNOTEBOOK1);
    if (SendMessageW(notebook, TCM_GETCURSEL, 0, 0) == page)
        return;
    SendMessageW(notebook, TCM_SETCURSEL, WPARAM(page), 0);
    guarded([this, page] { TabbedNotebook1Change(page); });
}

void TRwho::ShowUsers()
{
    fill(View::Users);
}

void TRwho::ShowUptime()
{
    fill(View::Uptime);
}

void TRwho::ScanSpool()
{
    Client->Clear();
    HWND list = item(IDC_FILELISTBOX1);
    std::vector<std::string> names = listSpoolFiles(".");
    // The client gets the names as listed, byte for byte; the hidden list
    // only shows them.
    for (const std::string &name : names)
        Client->AddFile(name);
    // A message a name costs more under wine than the name's record: a
    // refill of an unchanged spool leaves the list as it is.
    if (names == m_listed && SendMessageW(list, LB_GETCOUNT, 0, 0) == LRESULT(names.size()))
        return;
    // Without redrawing, the list does not lay out its scroll range anew for
    // each name added; its room comes in one allocation.
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    SendMessageW(list, LB_INITSTORAGE, WPARAM(names.size()), LPARAM(names.size() * 16 * sizeof(wchar_t)));
    for (const std::string &name : names) {
        const std::wstring shown = widen(name);
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    m_listed = std::move(names);
}

void TRwho::fill(View view)
{
    // After FormClose the window is going away and has nothing to read with.
    if (!Client)
        return;
    ++m_fillCount;
    m_shown = view;
    // Naming goes through COM, dear beside a fill of a small spool: only
    // when the view changes.
    if (m_named != view) {
        setAccessibleName(item(IDC_STRINGGRID1), view == View::Users ? L"Users" : L"Uptime");
        m_named = view;
    }
    const GridSort sort = m_sortChoices[std::size_t(view)];
    // Only a spool directory that cannot be listed ends a fill: then the grid
    // shows nothing of earlier fills. Files that cannot be read are left out
    // and said once.
    try {
        ScanSpool();
    } catch (...) {
        StringGrid1->setView(viewTitles(view), {}, sort);
        keepFailure(std::current_exception());
        return;
    }
    ValueFill values = readViewValues(view, *Client);
    const std::vector<std::string> unreadable = std::move(values.unreadable);
    StringGrid1->setView(viewTitles(view), std::move(values), sort);
    if (!unreadable.empty())
        keepFailure(std::make_exception_ptr(IoError(unreadableReport(unreadable))));
}

void TRwho::act(const std::function<void()> &handler)
{
    m_actionFailure = nullptr;
    guarded(handler);
    if (std::exception_ptr failure = std::exchange(m_actionFailure, nullptr))
        guarded([&failure] { std::rethrow_exception(failure); });
}

void TRwho::keepFailure(std::exception_ptr failure)
{
    if (!m_actionFailure)
        m_actionFailure = std::move(failure);
}
