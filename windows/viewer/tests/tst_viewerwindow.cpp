// The viewer window driven through its messages, as a user would drive it:
// button clicks, clicks on the tabs and on the titles, keys, the mouse
// resting on a cell. The spool files are written as the daemon writes them,
// with a pinned clock, zone and formats.
#include "spoolfixture.h"

#include "errorcapture.h"
#include "privatefonts.h"
#include "rwhodlgres.h"
#include "scaledlayout.h"
#include "trwho.h"
#include "windowdriver.h"
#include "widetext.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <objbase.h>

#include <algorithm>
#include <functional>

namespace {

using Row = std::array<std::string, 5>;
using Rows = std::vector<Row>;

const Row UsersTitleRow = {"Username", "Computer", "Terminal", "since", "idle time"};
const Row UptimeTitleRow = {"Computer", "Status", "since", "Users", "system load"};
const Rows UsersOfTwoHosts = {{"alice", "pc1", "win95", "13:30:00", "00:00:00"}};
const Rows UptimeOfTwoHosts = {{"pc1", "up", "03:00:00", "1", "37%, 35%, 0%"},
                               {"pc2", "down", "16:30:00", "", ""}};

Rows shownRows(HWND list)
{
    Rows rows;
    for (const std::vector<std::string> &cells : listViewRows(list, 5)) {
        Row row;
        std::copy(cells.begin(), cells.end(), row.begin());
        rows.push_back(row);
    }
    return rows;
}

Row shownTitles(HWND list)
{
    Row titles;
    for (int c = 0; c < 5; ++c) {
        wchar_t text[64] = {};
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT;
        column.pszText = text;
        column.cchTextMax = 64;
        SendMessageW(list, LVM_GETCOLUMNW, WPARAM(c), reinterpret_cast<LPARAM>(&column));
        titles[std::size_t(c)] = narrow(text);
    }
    return titles;
}

StatusRecord host(const std::string &name, const std::string &user)
{
    return makeRecord(name, 3 * Hour, 0, {37, 35, 0}, 0,
                      {{"win95", user, int32_t(PinnedUnixNow - 3 * Hour), 0}});
}

class ViewerWindow : public ::testing::Test
{
public:
    void SetUp() override
    {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&controls);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        // The mouse rests nowhere near the window, so only the tests' own
        // hovering shows tips.
        SetCursorPos(0, 0);
        writeHost(host("pc1", "alice"), 1, true);
        writeHost(host("pc2", "bob"), 1, false);
    }

    void TearDown() override
    {
        window.reset();
        CoUninitialize();
        MSG quit;
        while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }

    void create()
    {
        window = std::make_unique<TRwho>(GetModuleHandleW(nullptr));
        ASSERT_NE(window->handle(), nullptr);
        ShowWindow(window->handle(), SW_SHOW);
        pumpMessages(window->handle(), 50);
    }

    HWND control(int id) const { return window->item(id); }
    HWND grid() const { return control(IDC_STRINGGRID1); }
    HWND notebook() const { return control(IDC_TABBEDNOTEBOOK1); }
    int page() const { return int(SendMessageW(notebook(), TCM_GETCURSEL, 0, 0)); }
    void click(int id) const { SendMessageW(control(id), BM_CLICK, 0, 0); }

    void clickTab(int tab) const
    {
        RECT rect{};
        SendMessageW(notebook(), TCM_GETITEMRECT, WPARAM(tab), reinterpret_cast<LPARAM>(&rect));
        const LPARAM at = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        PostMessageW(notebook(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(notebook(), WM_LBUTTONUP, 0, at);
        pumpMessages(window->handle(), 50);
    }

    void key(WPARAM virtualKey) const
    {
        SetFocus(notebook());
        press(virtualKey);
    }

    // A key pressed wherever the focus is, as the keyboard would send it.
    void press(WPARAM virtualKey) const
    {
        HWND focus = GetFocus();
        PostMessageW(focus, WM_KEYDOWN, virtualKey, 1);
        PostMessageW(focus, WM_KEYUP, virtualKey, 1 | (1u << 30) | (1u << 31));
        pumpMessages(window->handle(), 50);
    }

    // Alt and a letter: what the keyboard sends once Alt is down.
    void pressWithAlt(wchar_t letter) const
    {
        PostMessageW(GetFocus(), WM_SYSCHAR, WPARAM(letter), 1 | (1 << 29));
        pumpMessages(window->handle(), 50);
    }

    HWND titles() const { return reinterpret_cast<HWND>(SendMessageW(grid(), LVM_GETHEADER, 0, 0)); }

    void clickTitle(int column) const
    {
        RECT rect{};
        SendMessageW(titles(), HDM_GETITEMRECT, WPARAM(column), reinterpret_cast<LPARAM>(&rect));
        const LPARAM at = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        PostMessageW(titles(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(titles(), WM_LBUTTONUP, 0, at);
        pumpMessages(window->handle(), 50);
    }

    // The arrow a title shows: 'u' up, 'd' down, ' ' none.
    char arrowOf(int column) const
    {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        SendMessageW(titles(), HDM_GETITEMW, WPARAM(column), reinterpret_cast<LPARAM>(&item));
        if (item.fmt & HDF_SORTUP)
            return (item.fmt & HDF_SORTDOWN) ? '?' : 'u';
        return (item.fmt & HDF_SORTDOWN) ? 'd' : ' ';
    }
    std::string arrows() const
    {
        std::string shown;
        for (int c = 0; c < 5; ++c)
            shown += arrowOf(c);
        return shown;
    }

    std::vector<std::string> firstColumn() const
    {
        std::vector<std::string> cells;
        for (const Row &row : shownRows(grid()))
            cells.push_back(row[0]);
        return cells;
    }

    int width(int column) const { return int(SendMessageW(grid(), LVM_GETCOLUMNWIDTH, WPARAM(column), 0)); }

    RECT cellRect(int row, int column) const
    {
        RECT rect{};
        rect.top = column;
        rect.left = LVIR_LABEL;
        SendMessageW(grid(), LVM_GETSUBITEMRECT, WPARAM(row), reinterpret_cast<LPARAM>(&rect));
        return rect;
    }

    // The mouse comes to rest in the middle of a cell: the system tells the
    // grid so once the hover time has passed.
    ShownTip hover(int row, int column) const
    {
        const RECT cell = cellRect(row, column);
        const LPARAM at = MAKELPARAM((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2);
        PostMessageW(grid(), WM_MOUSEMOVE, 0, at);
        PostMessageW(grid(), WM_MOUSEHOVER, 0, at);
        pumpMessages(window->handle(), 50);
        return shownTip(window->handle());
    }

    PinnedTime time;
    SpoolDir dir;
    std::unique_ptr<TRwho> window;
};

TEST_F(ViewerWindow, LaidOutAsDesigned)
{
    create();
    HWND w = window->handle();
    EXPECT_EQ(textOf(w), "Tavrin");
    const SIZE client = clientSizeOf(w);
    EXPECT_EQ(client.cx, 563);
    EXPECT_EQ(client.cy, 339);
    const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_EQ(GetFocus(), control(IDC_GETUSERS));

    // The design's faces, or the stand-ins of the same widths that a system
    // without them draws with.
    const std::vector<std::string> sans = {"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans"};
    const std::vector<std::string> arial = {"Arial", "Liberation Sans"};
    const std::vector<std::string> narrowFaces = {"Arial Narrow", "Liberation Sans Narrow"};
    const struct
    {
        int id;
        const char *name;
        RECT place;
        const std::vector<std::string> &faces;
        int pixels;
        bool bold;
    } design[] = {
        {IDC_LABEL2, "Label2", {88, 8, 488, 32}, arial, 20, true},
        {IDC_TABBEDNOTEBOOK1, "TabbedNotebook1", {24, 32, 537, 257}, sans, 13, false},
        {IDC_STRINGGRID1, "StringGrid1", {32, 64, 529, 249}, narrowFaces, 15, false},
        {IDC_LABEL1, "Label1", {24, 256, 537, 271}, narrowFaces, 13, true},
        {IDC_GETUSERS, "GetUsers", {24, 288, 113, 321}, arial, 17, false},
        {IDC_GETUPTIME, "GetUptime", {152, 288, 257, 321}, arial, 17, false},
        {IDC_EXIT, "Exit", {440, 288, 529, 321}, arial, 17, false},
        {IDC_FILELISTBOX1, "FileListBox1", {280, 288, 425, 321}, arial, 17, false},
    };
    for (const auto &d : design) {
        SCOPED_TRACE(d.name);
        const RECT place = placeOf(control(d.id));
        EXPECT_EQ(place.left, d.place.left);
        EXPECT_EQ(place.top, d.place.top);
        EXPECT_EQ(place.right, d.place.right);
        EXPECT_EQ(place.bottom, d.place.bottom);
        const FontFacts font = fontOf(control(d.id));
        EXPECT_NE(std::find(d.faces.begin(), d.faces.end(), font.chosenFace), d.faces.end()) << font.chosenFace;
        EXPECT_EQ(font.pixels, d.pixels);
        EXPECT_EQ(font.bold, d.bold);
        std::printf("font of %s: asked %s %dpx, got %s\n", d.name, font.requestedFace.c_str(), font.pixels,
                    font.chosenFace.c_str());
    }

    const struct
    {
        int id;
        const char *text;
    } texts[] = {
        {IDC_LABEL2, "Tavrin - Get users  and computer uptime"},
        {IDC_LABEL1, "Tavrin shows the whod.* files that Tavrind writes into this program's working directory"},
        {IDC_GETUSERS, "&Get Users"},
        {IDC_GETUPTIME, "Get &Uptime"},
        {IDC_EXIT, "E&xit"},
    };
    for (const auto &t : texts)
        EXPECT_EQ(textOf(control(t.id)), t.text);

    ASSERT_EQ(SendMessageW(notebook(), TCM_GETITEMCOUNT, 0, 0), 2);
    for (int tab = 0; tab < 2; ++tab) {
        wchar_t text[32] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 32;
        SendMessageW(notebook(), TCM_GETITEMW, WPARAM(tab), reinterpret_cast<LPARAM>(&item));
        EXPECT_EQ(narrow(text), tab == 0 ? "Users" : "Uptime");
    }

    HWND files = control(IDC_FILELISTBOX1);
    EXPECT_FALSE(IsWindowVisible(files));
    EXPECT_FALSE(IsWindowEnabled(files));
    ASSERT_EQ(SendMessageW(files, LB_GETCOUNT, 0, 0), 2);
    wchar_t second[32] = {};
    SendMessageW(files, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(second));
    EXPECT_EQ(narrow(second), "whod.pc2");
}

void writeMany(int count)
{
    for (int i = 0; i < count; ++i)
        writeHost(makeRecord("pc" + std::to_string(100 + i), 3 * Hour, 0, {50, 40, 30}, 0), 0, true);
}

// The window at a display scale: every design pixel times the DPI over 96,
// rounded as the system rounds, sizes scaled on their own.
struct ViewerLayout
{
    int dpi;
    SIZE client;
    ScaledControl controls[8];
    int rowHeight;
    int columnWidth; // each of the first four, a fifth of the grid
};

const ViewerLayout ViewerLayouts[] = {
    {96,
     {563, 339},
     {{IDC_LABEL2, {88, 8, 488, 32}, 20},
      {IDC_TABBEDNOTEBOOK1, {24, 32, 537, 257}, 13},
      {IDC_STRINGGRID1, {32, 64, 529, 249}, 15},
      {IDC_LABEL1, {24, 256, 537, 271}, 13},
      {IDC_GETUSERS, {24, 288, 113, 321}, 17},
      {IDC_GETUPTIME, {152, 288, 257, 321}, 17},
      {IDC_EXIT, {440, 288, 529, 321}, 17},
      {IDC_FILELISTBOX1, {280, 288, 425, 321}, 17}},
     20,
     99},
    {144,
     {845, 509},
     {{IDC_LABEL2, {132, 12, 732, 48}, 30},
      {IDC_TABBEDNOTEBOOK1, {36, 48, 806, 386}, 20},
      {IDC_STRINGGRID1, {48, 96, 794, 374}, 23},
      {IDC_LABEL1, {36, 384, 806, 407}, 20},
      {IDC_GETUSERS, {36, 432, 170, 482}, 26},
      {IDC_GETUPTIME, {228, 432, 386, 482}, 26},
      {IDC_EXIT, {660, 432, 794, 482}, 26},
      {IDC_FILELISTBOX1, {420, 432, 638, 482}, 26}},
     30,
     149},
    {192,
     {1126, 678},
     {{IDC_LABEL2, {176, 16, 976, 64}, 40},
      {IDC_TABBEDNOTEBOOK1, {48, 64, 1074, 514}, 26},
      {IDC_STRINGGRID1, {64, 128, 1058, 498}, 30},
      {IDC_LABEL1, {48, 512, 1074, 542}, 26},
      {IDC_GETUSERS, {48, 576, 226, 642}, 34},
      {IDC_GETUPTIME, {304, 576, 514, 642}, 34},
      {IDC_EXIT, {880, 576, 1058, 642}, 34},
      {IDC_FILELISTBOX1, {560, 576, 850, 642}, 34}},
     40,
     198},
};

// Row heights as the grid shows them: the title row and the first data row.
int titleRowHeight(HWND list)
{
    RECT header;
    GetWindowRect(ListView_GetHeader(list), &header);
    return int(header.bottom - header.top);
}

int dataRowHeight(HWND list)
{
    RECT row{};
    row.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
    return int(row.bottom - row.top);
}

// The window's size, the controls' places and fonts, the grid's rows and
// columns.
void expectLayout(HWND dialog, const ViewerLayout &layout, int draggedSecondColumn = 0)
{
    SCOPED_TRACE(dpiName(layout.dpi));
    expectClientSize(dialog, layout.client);
    expectControls(dialog, layout.controls);
    HWND list = GetDlgItem(dialog, IDC_STRINGGRID1);
    EXPECT_EQ(titleRowHeight(list), layout.rowHeight);
    EXPECT_EQ(dataRowHeight(list), layout.rowHeight);
    for (int column = 0; column < 4; ++column)
        EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, WPARAM(column), 0),
                  column == 1 && draggedSecondColumn ? draggedSecondColumn : layout.columnWidth)
            << column;
}

// At the display's DPI, as the prefix gives it (96, 144 or 192): sizes,
// places, fonts and rows scaled, cells as at 96.
TEST_F(ViewerWindow, LaidOutAtTheDisplaysDpi)
{
    const int dpi = prefixDpi();
    // What a system without per-monitor DPI would lay the window out at.
    EXPECT_EQ(systemDpi(), dpi);
    create();
    ASSERT_EQ(window->dpi(), dpi);
    expectLayout(window->handle(), layoutAt(ViewerLayouts, dpi));
    EXPECT_EQ(shownTitles(grid()), UsersTitleRow);
    EXPECT_EQ(shownRows(grid()), UsersOfTwoHosts);
    if (dpi != 96) {
        EXPECT_NE(savePicture(window->handle(), "viewer-users-" + dpiName(dpi)), "");
    }
    click(IDC_GETUPTIME);
    EXPECT_EQ(shownTitles(grid()), UptimeTitleRow);
    EXPECT_EQ(shownRows(grid()), UptimeOfTwoHosts);
    if (dpi != 96) {
        EXPECT_NE(savePicture(window->handle(), "viewer-uptime-" + dpiName(dpi)), "");
    }
}

// Moved to a monitor of another scale, the window is laid out at the new DPI
// within the rectangle the system suggests; the grid keeps its rows, their
// order, how far they are scrolled and the widths its user chose.
TEST_F(ViewerWindow, LaysOutAgainWhenTheDpiChanges)
{
    const int dpi = prefixDpi();
    writeMany(30);
    create();
    click(IDC_GETUPTIME);
    clickTitle(0);
    clickTitle(0);
    SendMessageW(grid(), LVM_ENSUREVISIBLE, 31, FALSE);
    SendMessageW(grid(), LVM_ENSUREVISIBLE, 12, FALSE);
    const int top = int(SendMessageW(grid(), LVM_GETTOPINDEX, 0, 0));
    ASSERT_GT(top, 0);
    const Rows rows = shownRows(grid());
    ASSERT_EQ(rows.front()[0], "pc2");
    // A column the user dragged wider scales from its width; the others stay
    // a fifth of the grid.
    const auto dragged = [](int at) { return at == 96 ? 150 : at == 144 ? 225 : 300; };
    SendMessageW(grid(), LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(dragged(dpi), 0));
    const DpiChange move(window->handle());
    for (const int to : {144, 192, 96, dpi}) {
        SCOPED_TRACE(dpiName(to));
        const ViewerLayout &layout = layoutAt(ViewerLayouts, to);
        const RECT suggested = move.send(to, layout.client);
        pumpMessages(window->handle(), 50);
        expectWindowRect(window->handle(), suggested);
        EXPECT_EQ(window->dpi(), to);
        expectLayout(window->handle(), layout, dragged(to));
        EXPECT_EQ(shownRows(grid()), rows);
        EXPECT_EQ(arrows(), "d    ");
        EXPECT_EQ(SendMessageW(grid(), LVM_GETTOPINDEX, 0, 0), top);
        if (to != 96 && to != dpi) {
            EXPECT_NE(savePicture(window->handle(), "viewer-uptime-moved-to-" + dpiName(to)), "");
        }
    }
}

// The controls the window is made for, whose titles can show sort arrows.
TEST_F(ViewerWindow, RunsOnCommonControls6)
{
    create();
    wchar_t path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(GetModuleHandleW(L"comctl32.dll"), path, MAX_PATH), 0u);
    std::string loaded = narrow(path);
    std::transform(loaded.begin(), loaded.end(), loaded.begin(), [](char c) { return char(std::tolower(c)); });
    EXPECT_NE(loaded.find("microsoft.windows.common-controls_6595b64144ccf1df_6.0."), std::string::npos) << loaded;
}

TEST_F(ViewerWindow, GridIsAFiveColumnReadOnlyGrid)
{
    create();
    // A fifth of the grid each; the last one takes what the sunken border
    // leaves of the list's width.
    RECT client;
    GetClientRect(grid(), &client);
    EXPECT_EQ(client.right, 493);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(width(c), 99) << c;
    EXPECT_EQ(width(4), 97);
    EXPECT_EQ(arrows(), "     ");
    EXPECT_TRUE(GetWindowLongPtrW(titles(), GWL_STYLE) & HDS_BUTTONS);
    RECT row{};
    row.left = LVIR_BOUNDS;
    ASSERT_TRUE(SendMessageW(grid(), LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row)));
    EXPECT_EQ(row.bottom - row.top, 20);
    RECT title{};
    GetWindowRect(reinterpret_cast<HWND>(SendMessageW(grid(), LVM_GETHEADER, 0, 0)), &title);
    EXPECT_EQ(title.bottom - title.top, 20);

    const LONG_PTR style = GetWindowLongPtrW(grid(), GWL_STYLE);
    EXPECT_EQ(style & LVS_TYPEMASK, LVS_REPORT);
    EXPECT_FALSE(style & LVS_EDITLABELS);
    EXPECT_TRUE(SendMessageW(grid(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_FULLROWSELECT);
    // The grid lies over the notebook, not on one of its pages.
    EXPECT_EQ(GetParent(grid()), window->handle());
}

TEST_F(ViewerWindow, OpensOnTheUsersViewFilledOnce)
{
    create();
    EXPECT_EQ(window->fillCount(), 1);
    EXPECT_EQ(page(), 0);
    EXPECT_EQ(shownTitles(grid()), UsersTitleRow);
    EXPECT_EQ(shownRows(grid()), UsersOfTwoHosts);
}

TEST_F(ViewerWindow, FillsOncePerPageChangeAndOncePerButton)
{
    create();
    struct Step
    {
        const char *what;
        std::function<void(ViewerWindow &)> act;
        int fills;
        int page;
    };
    const auto button = [](int id) { return [id](ViewerWindow &t) { t.click(id); }; };
    const auto tab = [](int index) { return [index](ViewerWindow &t) { t.clickTab(index); }; };
    const auto key = [](WPARAM k) { return [k](ViewerWindow &t) { t.key(k); }; };
    const std::vector<Step> steps = {
        {"Get Users on Users", button(IDC_GETUSERS), 1, 0},
        {"Get Uptime from Users", button(IDC_GETUPTIME), 2, 1},
        {"Get Uptime on Uptime", button(IDC_GETUPTIME), 1, 1},
        {"Get Users from Uptime", button(IDC_GETUSERS), 2, 0},
        {"tab Uptime", tab(1), 1, 1},
        {"tab Uptime again", tab(1), 0, 1},
        {"tab Users", tab(0), 1, 0},
        {"Right", key(VK_RIGHT), 1, 1},
        {"Right at the last page", key(VK_RIGHT), 0, 1},
        {"Left", key(VK_LEFT), 1, 0},
        {"Left at the first page", key(VK_LEFT), 0, 0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        const int before = window->fillCount();
        step.act(*this);
        EXPECT_EQ(window->fillCount() - before, step.fills);
        EXPECT_EQ(page(), step.page);
        EXPECT_EQ(shownTitles(grid()), step.page == 0 ? UsersTitleRow : UptimeTitleRow);
        EXPECT_EQ(shownRows(grid()), step.page == 0 ? UsersOfTwoHosts : UptimeOfTwoHosts);
    }
}

TEST_F(ViewerWindow, EmptySpoolDirectory)
{
    std::filesystem::remove("whod.pc1");
    std::filesystem::remove("whod.pc2");
    create();
    EXPECT_EQ(shownRows(grid()), (Rows{{"No users", "", "", "", ""}}));
    click(IDC_GETUPTIME);
    EXPECT_EQ(shownRows(grid()), (Rows{{"No uptimes available?!?", "", "", "", ""}}));
    // Wider than its column, the text reads whole across its row: no tip.
    EXPECT_GT(SendMessageW(grid(), LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(L"No uptimes available?!?")),
              width(0));
    EXPECT_EQ(hover(0, 0).text, "");
    EXPECT_EQ(hover(0, 2).text, "");
}

// Cells are UTF-8 in the core and must reach the screen as the same
// characters, not as their bytes.
TEST_F(ViewerWindow, CellsKeepTheirCharacters)
{
    writeHost(host("pc3", "J\xc3\xbcrgen"), 1, true);
    create();
    EXPECT_EQ(shownRows(grid()), (Rows{{"alice", "pc1", "win95", "13:30:00", "00:00:00"},
                                       {"J\xc3\xbcrgen", "pc3", "win95", "13:30:00", "00:00:00"}}));
    wchar_t wide[16] = {};
    LVITEMW item{};
    item.pszText = wide;
    item.cchTextMax = 16;
    SendMessageW(grid(), LVM_GETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(std::wstring(wide), L"J\u00fcrgen");
}

// A spool file another program holds open without sharing cannot be read:
// it is left out, every other host is shown, and the click reports it once.
TEST_F(ViewerWindow, UnreadableFileIsLeftOutAndSaidOnce)
{
    writeHost(host("pc3", "carol"), 1, true);
    create();
    click(IDC_GETUPTIME);
    ASSERT_EQ(shownRows(grid()).size(), 3u);

    HANDLE held = CreateFileW(L"whod.pc2", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ErrorCapture errors;
    click(IDC_GETUPTIME);
    CloseHandle(held);
    ASSERT_EQ(errors.boxes.size(), 1u);
    EXPECT_EQ(errors.boxes[0].icon, ErrorReport::Icon::Stop);
    EXPECT_EQ(errors.boxes[0].text.rfind("./whod.pc2: ", 0), 0u) << errors.boxes[0].text;
    EXPECT_EQ(shownRows(grid()), (Rows{{"pc1", "up", "03:00:00", "1", "37%, 35%, 0%"},
                                       {"pc3", "up", "03:00:00", "1", "37%, 35%, 0%"}}));

    // Get Users from the uptime page fills twice; the click still says it once.
    held = CreateFileW(L"whod.pc2", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    click(IDC_GETUSERS);
    CloseHandle(held);
    EXPECT_EQ(errors.boxes.size(), 2u);

    click(IDC_GETUPTIME);
    EXPECT_EQ(errors.boxes.size(), 2u);
    EXPECT_EQ(shownRows(grid()).size(), 3u);
}

TEST_F(ViewerWindow, ExitEndsTheProgram)
{
    create();
    const HWND handle = window->handle();
    click(IDC_EXIT);
    EXPECT_EQ(runUntilQuit(handle, 5000), 0);
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(window->client(), nullptr);
}

// Under wine's English (United States), a 12-hour locale: every duration on
// a 24-hour clock, the login time and the date as Windows writes them there.
TEST_F(ViewerWindow, TwelveHourLocaleShowsDurationsOnA24HourClock)
{
    TwelveHourUserLocale locale;
    writeTwelveHourOffice();
    create();
    EXPECT_EQ(shownRows(grid()), (Rows{{"alice", "pc1", "win95", "9:01:01 AM", "00:02:05"},
                                       {"bob", "pc2", "win95", "4:29:00 PM", "00:00:00"}}));
    EXPECT_NE(savePicture(window->handle(), "viewer-users-12-hour"), "");
    click(IDC_GETUPTIME);
    EXPECT_EQ(shownRows(grid()), (Rows{{"oldbox", "down", "3/7/2026", "", ""},
                                       {"pc1", "up", "03:00:00", "1", "37%, 35%, 0%"},
                                       {"pc2", "up", "00:01:00", "1", "1%, 2%, 3%"},
                                       {"pc3", "down", "00:20:00", "", ""}}));
    EXPECT_NE(savePicture(window->handle(), "viewer-uptime-12-hour"), "");
}

// Each view keeps the order its user chose across refills; the other view
// keeps its own. Values, not texts, decide: 8% before 37% before 105%.
TEST_F(ViewerWindow, SortsByValueWhenATitleIsClicked)
{
    writeHost(makeRecord("pc3", 2 * Day, 0, {105, 0, 0}, 0, {{"ttyp0", "Carol", int32_t(PinnedUnixNow - Hour), 0}}),
              1, true);
    writeHost(makeRecord("pc4", 20 * 60, 0, {8, 0, 0}, 0), 0, true);
    create();
    click(IDC_GETUPTIME);
    using V = std::vector<std::string>;
    struct Sorting
    {
        const char *what;
        std::function<void(ViewerWindow &)> act;
        V firstColumn;
        const char *arrows;
    };
    const auto title = [](int column) { return [column](ViewerWindow &t) { t.clickTitle(column); }; };
    const auto button = [](int id) { return [id](ViewerWindow &t) { t.click(id); }; };
    const auto f5 = [](ViewerWindow &t) { t.press(VK_F5); };
    for (const Sorting &s : {Sorting{"first fill", [](ViewerWindow &) {}, V{"pc1", "pc2", "pc3", "pc4"}, "     "},
                             Sorting{"load", title(4), V{"pc4", "pc1", "pc3", "pc2"}, "    u"},
                             Sorting{"load again: the down host still last", title(4), V{"pc3", "pc1", "pc4", "pc2"}, "    d"},
                             Sorting{"since", title(2), V{"pc4", "pc1", "pc3", "pc2"}, "  u  "},
                             Sorting{"refill", button(IDC_GETUPTIME), V{"pc4", "pc1", "pc3", "pc2"}, "  u  "},
                             Sorting{"F5", f5, V{"pc4", "pc1", "pc3", "pc2"}, "  u  "},
                             Sorting{"status: ties keep the file order", title(1), V{"pc1", "pc3", "pc4", "pc2"}, " u   "},
                             Sorting{"status again", title(1), V{"pc2", "pc1", "pc3", "pc4"}, " d   "},
                             Sorting{"users view", button(IDC_GETUSERS), V{"alice", "Carol"}, "     "},
                             Sorting{"user", title(0), V{"alice", "Carol"}, "u    "},
                             Sorting{"user again", title(0), V{"Carol", "alice"}, "d    "},
                             Sorting{"uptime view keeps its own", button(IDC_GETUPTIME), V{"pc2", "pc1", "pc3", "pc4"}, " d   "},
                             Sorting{"users view keeps its own", button(IDC_GETUSERS), V{"Carol", "alice"}, "d    "},
                             Sorting{"tab Uptime", [](ViewerWindow &t) { t.clickTab(1); }, V{"pc2", "pc1", "pc3", "pc4"}, " d   "},
                             Sorting{"computer", title(0), V{"pc1", "pc2", "pc3", "pc4"}, "u    "},
                             Sorting{"computer again", title(0), V{"pc4", "pc3", "pc2", "pc1"}, "d    "}}) {
        SCOPED_TRACE(s.what);
        s.act(*this);
        EXPECT_EQ(firstColumn(), s.firstColumn);
        EXPECT_EQ(arrows(), s.arrows);
    }
}

// Sorting moves rows, not the user's place among them: the row selected
// before is the row selected after, and nothing is read again.
TEST_F(ViewerWindow, SortingKeepsTheSelectedRow)
{
    writeHost(makeRecord("pc3", 2 * Day, 0, {105, 0, 0}, 0), 0, true);
    create();
    click(IDC_GETUPTIME);
    ListView_SetItemState(grid(), 2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    const int fills = window->fillCount();
    clickTitle(0);
    clickTitle(0);
    const int selected = int(SendMessageW(grid(), LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
    ASSERT_EQ(selected, 0);
    EXPECT_EQ(listViewCell(grid(), selected, 0), "pc3");
    EXPECT_EQ(window->fillCount(), fills);
}

TEST_F(ViewerWindow, RefillBringsRowOneIntoView)
{
    writeMany(30);
    create();
    click(IDC_GETUPTIME);
    for (int button : {IDC_GETUPTIME, IDC_GETUSERS}) {
        SCOPED_TRACE(button);
        SendMessageW(grid(), LVM_ENSUREVISIBLE, 29, FALSE);
        ListView_SetItemState(grid(), 25, LVIS_FOCUSED, LVIS_FOCUSED);
        ASSERT_GT(SendMessageW(grid(), LVM_GETTOPINDEX, 0, 0), 0);
        click(button);
        EXPECT_EQ(SendMessageW(grid(), LVM_GETTOPINDEX, 0, 0), 0);
        EXPECT_EQ(SendMessageW(grid(), LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED), 0);
    }
}

// A refill of as many rows as before starts as clean as any other: nothing
// selected, row 1 focused, the new spool's cells and file names shown.
TEST_F(ViewerWindow, RefillOfAsManyRowsShowsTheNewSpool)
{
    create();
    click(IDC_GETUPTIME);
    ListView_SetItemState(grid(), 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ASSERT_TRUE(std::filesystem::remove("whod.pc2"));
    writeHost(makeRecord("pc9", 3 * Hour, 0, {50, 40, 30}, 0), 0, true);
    click(IDC_GETUPTIME);
    EXPECT_EQ(firstColumn(), (std::vector<std::string>{"pc1", "pc9"}));
    EXPECT_EQ(SendMessageW(grid(), LVM_GETSELECTEDCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessageW(grid(), LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED), 0);
    HWND files = control(IDC_FILELISTBOX1);
    ASSERT_EQ(SendMessageW(files, LB_GETCOUNT, 0, 0), 2);
    wchar_t second[32] = {};
    SendMessageW(files, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(second));
    EXPECT_EQ(narrow(second), "whod.pc9");
}

bool hasVerticalBar(HWND list)
{
    return (GetWindowLongPtrW(list, GWL_STYLE) & WS_VSCROLL) != 0;
}

// Columns start a fifth of the grid wide and can be dragged wider; the last
// one gives way to the scroll bar instead of hiding under it, and widens
// again when the bar goes.
TEST_F(ViewerWindow, ColumnsStayReadable)
{
    writeMany(30);
    create();
    click(IDC_GETUPTIME);
    ASSERT_TRUE(hasVerticalBar(grid()));
    RECT client;
    GetClientRect(grid(), &client);
    EXPECT_EQ(client.right, 493 - GetSystemMetrics(SM_CXVSCROLL));
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(width(c), 99) << c;
    EXPECT_EQ(width(4), client.right - 4 * 99);

    // The divider after the first title, dragged 40 pixels to the right.
    RECT first{};
    SendMessageW(titles(), HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
    const int y = (first.top + first.bottom) / 2;
    PostMessageW(titles(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(first.right - 1, y));
    PostMessageW(titles(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(first.right + 19, y));
    PostMessageW(titles(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(first.right + 39, y));
    PostMessageW(titles(), WM_LBUTTONUP, 0, MAKELPARAM(first.right + 39, y));
    pumpMessages(window->handle(), 50);
    EXPECT_EQ(width(0), 139);
    EXPECT_EQ(width(4), client.right - 139 - 3 * 99);
    click(IDC_GETUPTIME);
    EXPECT_EQ(width(0), 139);
    click(IDC_GETUSERS);
    EXPECT_EQ(width(0), 139);

    for (int i = 0; i < 30; ++i)
        std::filesystem::remove("whod.pc" + std::to_string(100 + i));
    click(IDC_GETUPTIME);
    ASSERT_FALSE(hasVerticalBar(grid()));
    EXPECT_EQ(width(4), 493 - 139 - 3 * 99);
}

// The tip stands over its cell, its text where the cell's text is.
void expectOver(const ShownTip &tip, RECT cell, HWND list)
{
    MapWindowPoints(list, HWND_DESKTOP, reinterpret_cast<POINT *>(&cell), 2);
    EXPECT_NEAR((tip.place.top + tip.place.bottom) / 2, (cell.top + cell.bottom) / 2, 3);
    EXPECT_NEAR(tip.place.left, cell.left, 6);
}

TEST_F(ViewerWindow, TipShowsOnlyTextThatDoesNotFit)
{
    writeHost(host("accounts-department-workstation1", "bookkeep"), 1, true);
    create();
    click(IDC_GETUPTIME);
    ShownTip tip = hover(0, 0);
    EXPECT_EQ(tip.text, "accounts-department-workstation1");
    expectOver(tip, cellRect(0, 0), grid());
    EXPECT_EQ(hover(0, 4).text, "");
    EXPECT_EQ(hover(1, 0).text, "");
    EXPECT_EQ(hover(0, 0).text, "accounts-department-workstation1");
    // Moving on to another cell takes the tip away before the mouse rests.
    const RECT other = cellRect(0, 1);
    PostMessageW(grid(), WM_MOUSEMOVE, 0, MAKELPARAM(other.left + 5, other.top + 5));
    pumpMessages(window->handle(), 50);
    EXPECT_EQ(shownTip(window->handle()).text, "");

    // Widened, the first column shows the name whole; the last one, narrowed
    // by it, now cuts the load.
    SendMessageW(grid(), LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(300, 0));
    EXPECT_EQ(hover(0, 0).text, "");
    SendMessageW(grid(), LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(160, 0));
    EXPECT_EQ(width(4), 493 - 160 - 3 * 99);
    EXPECT_EQ(hover(0, 4).text, "37%, 35%, 0%");
}

TEST_F(ViewerWindow, KeyboardRefillsSwitchesAndCloses)
{
    create();
    pressWithAlt(L'u');
    EXPECT_EQ(page(), 1);
    struct Refill
    {
        int focus;
        int page;
    };
    for (const Refill &r : {Refill{IDC_STRINGGRID1, 1}, Refill{IDC_EXIT, 1}}) {
        SetFocus(control(r.focus));
        const int before = window->fillCount();
        press(VK_F5);
        EXPECT_EQ(window->fillCount() - before, 1);
        EXPECT_EQ(page(), r.page);
        EXPECT_EQ(shownRows(grid()), UptimeOfTwoHosts);
    }
    pressWithAlt(L'g');
    EXPECT_EQ(page(), 0);
    int before = window->fillCount();
    press(VK_F5);
    EXPECT_EQ(window->fillCount() - before, 1);
    EXPECT_EQ(shownRows(grid()), UsersOfTwoHosts);

    const HWND handle = window->handle();
    press(VK_ESCAPE);
    EXPECT_EQ(runUntilQuit(handle, 5000), 0);
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(window->client(), nullptr);
}

TEST_F(ViewerWindow, AltXExits)
{
    create();
    const HWND handle = window->handle();
    pressWithAlt(L'x');
    EXPECT_EQ(runUntilQuit(handle, 5000), 0);
    EXPECT_FALSE(IsWindow(handle));
}

// From the first focus on Get Users, Tab runs through the buttons, the tabs
// and the grid, and round again.
TEST_F(ViewerWindow, TabOrder)
{
    create();
    ASSERT_EQ(GetFocus(), control(IDC_GETUSERS));
    for (int next : {IDC_GETUPTIME, IDC_EXIT, IDC_TABBEDNOTEBOOK1, IDC_STRINGGRID1, IDC_GETUSERS}) {
        press(VK_TAB);
        EXPECT_EQ(GetDlgCtrlID(GetFocus()), next);
    }
}

// Screen readers learn which view the grid shows, and the buttons' names
// without their mnemonic marks.
TEST_F(ViewerWindow, AccessibleNames)
{
    create();
    EXPECT_EQ(accessibleName(grid()), "Users");
    click(IDC_GETUPTIME);
    EXPECT_EQ(accessibleName(grid()), "Uptime");
    clickTab(0);
    EXPECT_EQ(accessibleName(grid()), "Users");
    EXPECT_EQ(accessibleName(control(IDC_GETUSERS)), "Get Users");
    EXPECT_EQ(accessibleName(control(IDC_GETUPTIME)), "Get Uptime");
    EXPECT_EQ(accessibleName(control(IDC_EXIT)), "Exit");
}

// The real mouse, moved onto a cell and left there until its tip shows.
ShownTip restMouseOn(HWND dialog, HWND list, int row, int column)
{
    RECT cell{};
    cell.top = column;
    cell.left = LVIR_LABEL;
    SendMessageW(list, LVM_GETSUBITEMRECT, WPARAM(row), reinterpret_cast<LPARAM>(&cell));
    POINT at{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
    ClientToScreen(list, &at);
    SetCursorPos(at.x - 2, at.y);
    pumpMessages(dialog, 50);
    SetCursorPos(at.x, at.y);
    pumpUntil(dialog, [dialog] { return !shownTip(dialog).text.empty(); });
    return shownTip(dialog);
}

int rowOf(HWND list, const std::string &firstCell)
{
    const auto rows = listViewRows(list, 1);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r][0] == firstCell)
            return int(r);
    }
    return -1;
}

void clickTitleOf(HWND dialog, HWND list, int column)
{
    HWND titles = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    RECT rect{};
    SendMessageW(titles, HDM_GETITEMRECT, WPARAM(column), reinterpret_cast<LPARAM>(&rect));
    const LPARAM at = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    PostMessageW(titles, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(titles, WM_LBUTTONUP, 0, at);
    pumpMessages(dialog, 50);
}

// Pictures of both views of an office's spool directory: as filled, sorted,
// with many hosts and a tip, and empty.
TEST(ViewerPictures, EachView)
{
    PinnedTime time;
    SpoolDir dir;
    SetCursorPos(0, 0);
    const auto own = [](const char *hostName, int32_t uptime, std::vector<EntrySpec> users) {
        for (EntrySpec &u : users)
            u.out_time = int32_t(PinnedUnixNow - uptime);
        return makeRecord(hostName, uptime, 0, {37, 35, 12}, 0, users);
    };
    writeHost(own("reception", 3 * Hour, {{"win95", "alice", 0, 0}}), 1, true);
    writeHost(own("Accounts", 4 * Day + 5 * Hour + 6 * 60 + 7, {{"win95", "bookkeep", 0, 0}}), 1, true);
    writeHost(own("storeroom", 2 * Hour, {{"win95", "bob", 0, 0}}), 1, false);
    writeHost(makeRecord("oldlaptop", int32_t(PinnedUnixNow - 6 * Day), int32_t(PinnedUnixNow - 6 * Day),
                         {1, 2, 3}, 0),
              0, false);
    writeHost(makeRecord("bsdserver", int32_t(PinnedUnixNow), int32_t(PinnedUnixNow), {12, 105, 230},
                         int32_t(PinnedUnixNow - 5 * Day - Hour - 2 * 60 - 3),
                         {{"ttyp0", "carol", int32_t(PinnedUnixNow - 2 * Hour), 65},
                          {"console", "LOGIN", 0, 0},
                          {"ttyp1", "dave", int32_t(PinnedUnixNow - 26 * Hour), Day + 2 * Hour + 3 * 60 + 4},
                          {"ttyp2", "erin", int32_t(PinnedUnixNow - 10 * Day), 3 * Day + 4 * Hour + 5 * 60 + 6}}),
              4, true);

    TRwho window(GetModuleHandleW(nullptr));
    HWND dialog = window.handle();
    HWND list = window.item(IDC_STRINGGRID1);
    EXPECT_NE(savePicture(dialog, "viewer-users"), "");
    SendMessageW(window.item(IDC_GETUPTIME), BM_CLICK, 0, 0);
    EXPECT_NE(savePicture(dialog, "viewer-uptime"), "");

    for (int i = 0; i < 20; ++i)
        writeHost(makeRecord("pc" + std::to_string(100 + i), 3 * Hour + i, 0, {50, 40, 30}, 0), 0, i % 3 != 0);
    SendMessageW(window.item(IDC_GETUPTIME), BM_CLICK, 0, 0);
    EXPECT_NE(savePicture(dialog, "viewer-uptime-many"), "");
    // Beside the scroll bar the load column is too narrow for three loads.
    EXPECT_EQ(restMouseOn(dialog, list, rowOf(list, "bsdserver"), 4).text, "12%, 105%, 230%");
    EXPECT_NE(savePicture(dialog, "viewer-tip-load"), "");
    SetCursorPos(0, 0);
    pumpMessages(dialog, 50);

    for (int i = 0; i < 20; ++i)
        std::filesystem::remove("whod.pc" + std::to_string(100 + i));
    SendMessageW(window.item(IDC_GETUPTIME), BM_CLICK, 0, 0);
    clickTitleOf(dialog, list, 4);
    clickTitleOf(dialog, list, 4);
    EXPECT_NE(savePicture(dialog, "viewer-uptime-by-load-descending"), "");
    SendMessageW(window.item(IDC_GETUSERS), BM_CLICK, 0, 0);
    clickTitleOf(dialog, list, 0);
    EXPECT_NE(savePicture(dialog, "viewer-users-by-user"), "");

    for (const char *name : {"reception", "Accounts", "storeroom", "oldlaptop", "bsdserver"})
        std::filesystem::remove(std::string("whod.") + name);
    SendMessageW(window.item(IDC_GETUSERS), BM_CLICK, 0, 0);
    EXPECT_NE(savePicture(dialog, "viewer-empty-users"), "");
    SendMessageW(window.item(IDC_GETUPTIME), BM_CLICK, 0, 0);
    EXPECT_NE(savePicture(dialog, "viewer-empty-uptime"), "");
}

// The narrow face that the installers ship beside the program loads for
// it, both weights; a file that is not there is passed over.
TEST(PrivateFonts, LoadedFromBesideTheProgram)
{
    EXPECT_EQ(loadFontsBesideProgram({L"LiberationSansNarrow-Regular.ttf", L"no-such-face.ttf",
                                      L"LiberationSansNarrow-Bold.ttf"}),
              2);
}

} // namespace
