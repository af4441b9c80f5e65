// The viewer window on the offscreen platform, driven by real clicks and keys.
#include "spoolfixture.h"

#include "errorcapture.h"
#include "rwhodlg.h"
#include "rwhoviews.h"
#include "spoollisting.h"
#include "trwhoclient.h"

#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QScrollBar>
#include <QTableView>
#include <QToolTip>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Finds a widget by its object name, at any depth. A missing one is reported with its name, but
// null is still returned, and the callers use the result without a further check.
template<typename T>
T *part(const QWidget &window, const char *name)
{
    T *widget = window.findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

QTableView *gridOf(const QWidget &window)
{
    return part<QTableView>(window, "StringGrid1");
}

// Takes the rows in the model's present order, so a sort by the user shows in the result. Each row
// is a fixed array of cells, so the model must not have more columns than that.
GridRows shownRows(const QWidget &window)
{
    const QAbstractItemModel *model = gridOf(window)->model();
    GridRows rows(std::size_t(model->rowCount()));
    for (int r = 0; r < model->rowCount(); ++r) {
        for (int c = 0; c < model->columnCount(); ++c)
            rows[std::size_t(r)][std::size_t(c)] = model->index(r, c).data().toString().toStdString();
    }
    return rows;
}

// Asks the model for its titles, which change with the view although the grid stays the same.
GridRow shownTitles(const QWidget &window)
{
    const QAbstractItemModel *model = gridOf(window)->model();
    GridRow titles;
    for (int c = 0; c < GridColumns; ++c)
        titles[std::size_t(c)] = model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString();
    return titles;
}

// What the two hosts of SetUp give in the users view. Now is 16:30:00 in the pinned zone, so a
// login 3 hours back reads 13:30:00. pc2 is down, and its user bob is left out.
const GridRows PcUsers = {{"alice", "pc1", "win95", "13:30:00", "00:00:00"}};
const GridRows PcUptimes = {{"pc1", "up", "03:00:00", "1", "37%, 35%, 0%"}, {"pc2", "down", "16:30:00", "", ""}};

// A host up for 3 hours whose one user logged in when it started, idle for 0 seconds. Whether it
// counts as up is decided later, by the last argument of writeHost.
StatusRecord host(const std::string &name, const std::string &user)
{
    return makeRecord(name, 3 * Hour, 0, {37, 35, 0}, 0,
                      {{"win95", user, int32_t(PinnedUnixNow - 3 * Hour), 0}});
}

class Window : public ::testing::Test
{
public:
    void SetUp() override
    {
        // Both files must be there before the window is built, because its constructor does the
        // first fill.
        writeHost(host("pc1", "alice"), 1, true);
        writeHost(host("pc2", "bob"), 1, false);
        window = std::make_unique<TRwho>();
        window->show();
        // A failed assertion in SetUp keeps the test's body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    QTabWidget *notebook() const { return part<QTabWidget>(*window, "TabbedNotebook1"); }
    void click(const char *button) { QTest::mouseClick(part<QPushButton>(*window, button), Qt::LeftButton); }

    // Members are destroyed in reverse order: the window goes first, while its spool directory and
    // the pinned time are still in place. Keep the window last.
    PinnedTime time;
    SpoolDir dir;
    std::unique_ptr<TRwho> window;
};

TEST_F(Window, LaidOutAsDesigned)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tavrin"));
    EXPECT_EQ(window->size(), QSize(563, 339));
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());

    struct Placed
    {
        const char *name;
        QRect geometry;
        int pixelSize;
        bool bold;
    };
    for (const Placed &p : {Placed{"Label2", {88, 8, 400, 24}, 20, true},
                            Placed{"TabbedNotebook1", {24, 32, 513, 225}, 13, false},
                            Placed{"StringGrid1", {32, 64, 497, 185}, 15, false},
                            Placed{"Label1", {24, 256, 513, 15}, 13, true},
                            Placed{"GetUsers", {24, 288, 89, 33}, 17, false},
                            Placed{"GetUptime", {152, 288, 105, 33}, 17, false},
                            Placed{"Exit", {440, 288, 89, 33}, 17, false},
                            Placed{"FileListBox1", {280, 288, 145, 33}, 17, false}}) {
        SCOPED_TRACE(p.name);
        const auto *w = part<QWidget>(*window, p.name);
        EXPECT_EQ(w->geometry(), p.geometry);
        EXPECT_EQ(w->font().pixelSize(), p.pixelSize);
        EXPECT_EQ(w->font().bold(), p.bold);
        // Everything hangs directly on the window, the grid too. It lies over the notebook's area
        // but belongs to neither page, which is how one grid can serve both tabs.
        EXPECT_EQ(w->parentWidget(), window.get());
    }
    // These compare the family names asked for, not the fonts found on the machine, so they hold
    // even where the fonts are not installed.
    EXPECT_EQ(window->font().family(), QStringLiteral("Arial"));
    // The title is drawn whole in the face that stands in for the design's.
    const auto *title = part<QLabel>(*window, "Label2");
    // Polishing settles the label's final font, without which the width measured below could
    // belong to another one.
    title->ensurePolished();
    EXPECT_FALSE(title->text().isEmpty());
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->contentsRect().width());
    EXPECT_EQ(part<QWidget>(*window, "StringGrid1")->font().family(), QStringLiteral("Arial Narrow"));
    EXPECT_EQ(notebook()->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(notebook()->count(), 2);
    EXPECT_EQ(notebook()->tabText(0), QStringLiteral("Users"));
    EXPECT_EQ(notebook()->tabText(1), QStringLiteral("Uptime"));
    EXPECT_EQ(window->focusWidget(), part<QWidget>(*window, "GetUsers"));

    // The hidden list is filled even though nobody sees it: it holds the names from the last look
    // at the spool, down hosts included.
    const auto *files = part<QListWidget>(*window, "FileListBox1");
    EXPECT_FALSE(files->isVisible());
    EXPECT_FALSE(files->isEnabled());
    ASSERT_EQ(files->count(), 2);
    EXPECT_EQ(files->item(1)->text(), QStringLiteral("whod.pc2"));

    const QTableView *grid = gridOf(*window);
    EXPECT_EQ(grid->model()->columnCount(), 5);
    // A fifth of the grid's 497 pixels, rounded down.
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(grid->columnWidth(c), 99);
    EXPECT_EQ(grid->rowHeight(0), 20);
    EXPECT_EQ(grid->horizontalHeader()->height(), 20);
    EXPECT_FALSE(grid->verticalHeader()->isVisible());
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(grid->horizontalHeader()->sectionResizeMode(c), QHeaderView::Interactive);
    EXPECT_EQ(part<QPushButton>(*window, "GetUsers")->text(), QStringLiteral("&Get Users"));
    EXPECT_EQ(part<QPushButton>(*window, "GetUptime")->text(), QStringLiteral("Get &Uptime"));
    EXPECT_EQ(part<QPushButton>(*window, "Exit")->text(), QStringLiteral("E&xit"));
}

TEST_F(Window, OpensOnTheUsersViewFilledOnce)
{
    EXPECT_EQ(window->fillCount(), 1);
    EXPECT_EQ(notebook()->currentIndex(), 0);
    EXPECT_EQ(shownTitles(*window), UsersTitles);
    EXPECT_EQ(shownRows(*window), PcUsers);
    EXPECT_EQ(gridOf(*window)->horizontalHeader()->sortIndicatorSection(), -1);
}

// Screen readers see a dialog, the grid's cells and titles, and which view
// the grid shows.
TEST_F(Window, GridIsAccessible)
{
    QAccessibleInterface *dialog = QAccessible::queryAccessibleInterface(window.get());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->role(), QAccessible::Dialog);
    // The same interface is asked again after the click: the grid is one widget for both views,
    // and only its name and contents change.
    QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(gridOf(*window));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->text(QAccessible::Name), QStringLiteral("Users"));
    QAccessibleTableInterface *table = grid->tableInterface();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->columnCount(), 5);
    EXPECT_EQ(table->columnDescription(0), QStringLiteral("Username"));
    EXPECT_EQ(table->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("pc1"));

    click("GetUptime");
    EXPECT_EQ(grid->text(QAccessible::Name), QStringLiteral("Uptime"));
    EXPECT_EQ(table->columnDescription(0), QStringLiteral("Computer"));
}

// One user action with the number of fills it must cause and the page it must end on. The action
// gets the fixture, so that it can reach both the window and the helpers.
struct Step
{
    const char *what;
    std::function<void(Window &)> act;
    int fills;
    int page;
};

TEST_F(Window, FillsOncePerPageChangeAndOncePerButton)
{
    QTabBar *bar = notebook()->tabBar();
    // The returned function runs long after this call, so it keeps copies of the tab number and
    // the pointer to the bar.
    const auto clickTab = [bar](int tab) {
        return [bar, tab](Window &) { QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center()); };
    };
    const auto key = [bar](Qt::Key k) {
        return [bar, k](Window &) {
            bar->setFocus();
            QTest::keyClick(bar, k);
        };
    };
    const auto button = [](const char *name) { return [name](Window &w) { w.click(name); }; };

    // The steps run in order, each starting from the page the one before it left. A button that
    // changes the page causes two fills, one for the page change and one for the click itself; on
    // its own page it causes one. A tab or arrow key fills only when the page really changes, so
    // Right on the last page gives 0.
    const std::vector<Step> steps = {
        {"Get Users on Users", button("GetUsers"), 1, 0},
        {"Get Uptime from Users", button("GetUptime"), 2, 1},
        {"Get Uptime on Uptime", button("GetUptime"), 1, 1},
        {"Get Users from Uptime", button("GetUsers"), 2, 0},
        {"tab Uptime", clickTab(1), 1, 1},
        {"tab Uptime again", clickTab(1), 0, 1},
        {"tab Users", clickTab(0), 1, 0},
        {"Right", key(Qt::Key_Right), 1, 1},
        {"Right at the last page", key(Qt::Key_Right), 0, 1},
        {"Left", key(Qt::Key_Left), 1, 0},
        {"Left at the first page", key(Qt::Key_Left), 0, 0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // Only the difference counts, since the counter runs on from the first fill.
        const int before = window->fillCount();
        step.act(*this);
        EXPECT_EQ(window->fillCount() - before, step.fills);
        EXPECT_EQ(notebook()->currentIndex(), step.page);
        if (step.page == 0) {
            EXPECT_EQ(shownTitles(*window), UsersTitles);
            EXPECT_EQ(shownRows(*window), PcUsers);
        } else {
            EXPECT_EQ(shownTitles(*window), UptimeTitles);
            EXPECT_EQ(shownRows(*window), PcUptimes);
        }
    }
}

// The numbers start at 100 so that all names have three digits and sort the same way as text and
// as numbers. The hosts have no users, so they add rows to the uptime view only.
void writeMany(int count)
{
    for (int i = 0; i < count; ++i)
        writeHost(makeRecord("pc" + std::to_string(100 + i), 3 * Hour, 0, {50, 40, 30}, 0), 0, true);
}

// Root reads any file, and a file turned into a directory is not listed, so
// the unreadable spool file is a link to /proc/self/mem: a regular file that
// opens but whose first bytes (address 0, never mapped) fail to read.
void makeUnreadable(const char *name)
{
    // An assertion that fails here leaves only this helper; the calling test goes on. The old file
    // has to go because symlink does not replace a name that exists.
    ASSERT_EQ(::unlink(name), 0);
    ASSERT_EQ(::symlink("/proc/self/mem", name), 0);
}

TEST_F(Window, UnreadableFileIsLeftOutAndSaidOncePerFill)
{
    writeHost(host("pc3", "carol"), 1, true);
    writeHost(host("pc4", "dan"), 1, true);
    makeUnreadable("whod.pc2");
    makeUnreadable("whod.pc4");
    // Collects the error boxes from here on, so that none opens and waits for an answer.
    ErrorCapture errors;
    click("GetUptime");
    // The click also changes the page and so fills twice, and two files fail each time; still
    // there is one box. It names the first file and counts the others.
    ASSERT_EQ(errors.boxes.size(), 1u);
    EXPECT_EQ(errors.boxes[0].text,
              "./whod.pc2: Input/output error (and 1 more spool file that cannot be read).");
    EXPECT_EQ(shownRows(*window), (GridRows{{"pc1", "up", "03:00:00", "1", "37%, 35%, 0%"},
                                            {"pc3", "up", "03:00:00", "1", "37%, 35%, 0%"}}));
    click("GetUsers");
    // The capture goes on counting, so 2 means this click added one box.
    ASSERT_EQ(errors.boxes.size(), 2u);
    EXPECT_EQ(shownRows(*window), (GridRows{{"alice", "pc1", "win95", "13:30:00", "00:00:00"},
                                            {"carol", "pc3", "win95", "13:30:00", "00:00:00"}}));

    // With the two broken files gone the next fill has nothing to report, and the count stays at
    // 2.
    ASSERT_EQ(::unlink("whod.pc2"), 0);
    ASSERT_EQ(::unlink("whod.pc4"), 0);
    click("GetUptime");
    EXPECT_EQ(errors.boxes.size(), 2u);
    EXPECT_EQ(shownRows(*window).size(), 2u);
}

// The 60-byte datagram with wd_boottime -1, stored as its spool file.
TEST_F(Window, TimeThatCannotBeRenderedLeavesOnlyItsCellEmpty)
{
    std::vector<uint8_t> bytes = {0x01, 0x01, 0x00, 0x00, 0xb4, 0xd4, 0x20, 0x6b, 0x00, 0x00, 0x00, 0x00,
                                  'a',  'a',  'a'};
    // Zeros fill the record up to byte 56, so that the four bytes added next are the last of the
    // 60.
    bytes.resize(56, 0x00);
    bytes.insert(bytes.end(), {0xff, 0xff, 0xff, 0xff});
    // The file is one minute old, so the host counts as up and its boot time is used.
    writeBytes("whod.aaa", bytes, PinnedUnixNow - 60);
    writeHost(host("pc3", "carol"), 1, true);
    ErrorCapture errors;
    click("GetUptime");
    // The row of aaa keeps its status, user count and loads; only the since cell is empty, and the
    // other hosts are not affected.
    EXPECT_EQ(shownRows(*window), (GridRows{{"aaa", "up", "", "0", "0%, 0%, 0%"},
                                            {"pc1", "up", "03:00:00", "1", "37%, 35%, 0%"},
                                            {"pc2", "down", "16:30:00", "", ""},
                                            {"pc3", "up", "03:00:00", "1", "37%, 35%, 0%"}}));
    click("GetUsers");
    EXPECT_EQ(shownRows(*window), (GridRows{{"alice", "pc1", "win95", "13:30:00", "00:00:00"},
                                            {"carol", "pc3", "win95", "13:30:00", "00:00:00"}}));
    // A time that cannot be shown is not an error for the user, unlike a file that cannot be read.
    EXPECT_TRUE(errors.boxes.empty());
}

// A button that changes the page fills twice; what goes wrong is said once.
std::vector<std::string> listedNames(const QWidget &window)
{
    std::vector<std::string> names;
    const auto *files = part<QListWidget>(window, "FileListBox1");
    for (int i = 0; i < files->count(); ++i)
        names.push_back(files->item(i)->text().toStdString());
    return names;
}

// Only the first FileCount entries belong to the current listing, so the copy stops there and not
// at the end of FileNames. The window must still be open: after closing it has no client to look
// into.
std::vector<std::string> clientNames(const TRwho &window)
{
    const TRwhoClient &client = *window.client();
    return {client.FileNames.begin(), client.FileNames.begin() + client.FileCount};
}

// Each fill lists the spool afresh: the hidden list and the client hold its
// names now, however many came or went since the last fill.
TEST_F(Window, EachFillListsTheSpoolAfresh)
{
    using Names = std::vector<std::string>;
    struct Change
    {
        const char *what;
        std::function<void()> change;
        Names listed;
    };
    // The changes build on each other, so their order matters. pc15 must come between pc1 and pc2,
    // as the names are ordered as text. The empty spool tells whether old names are left behind,
    // and the last step whether the list fills again after that.
    const std::vector<Change> changes = {
        {"unchanged", [] {}, Names{"whod.pc1", "whod.pc2"}},
        {"one more in between", [] { writeHost(host("pc15", "eve"), 1, true); },
         Names{"whod.pc1", "whod.pc15", "whod.pc2"}},
        {"the first gone", [] { ASSERT_EQ(::unlink("whod.pc1"), 0); }, Names{"whod.pc15", "whod.pc2"}},
        {"all gone", [] {
             ASSERT_EQ(::unlink("whod.pc15"), 0);
             ASSERT_EQ(::unlink("whod.pc2"), 0);
         },
         Names{}},
        {"two back", [] {
             writeHost(host("pc3", "carol"), 1, true);
             writeHost(host("Pc0", "dan"), 1, true);
         },
         Names{"whod.Pc0", "whod.pc3"}},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        c.change();
        click("GetUsers");
        // The names pass through the hidden list on their way to the client, so both are compared:
        // a difference in only the second check points to the step between them.
        EXPECT_EQ(listedNames(*window), c.listed);
        EXPECT_EQ(clientNames(*window), c.listed);
    }
    // dan comes before carol because the users view follows the order of the hosts, not of the
    // user names.
    EXPECT_EQ(shownRows(*window), (GridRows{{"dan", "Pc0", "win95", "13:30:00", "00:00:00"},
                                            {"carol", "pc3", "win95", "13:30:00", "00:00:00"}}));
}

TEST_F(Window, OneUserActionOneReport)
{
    // Made unreadable after SetUp, so the window's first fill still read the file and reported
    // nothing.
    makeUnreadable("whod.pc2");
    QTabBar *bar = notebook()->tabBar();
    // The first two steps change the page and fill twice, so the broken file fails twice in one
    // action. The other three fill once.
    const std::vector<Step> steps = {
        {"Get Uptime from Users", [](Window &w) { w.click("GetUptime"); }, 2, 1},
        {"Get Users from Uptime", [](Window &w) { w.click("GetUsers"); }, 2, 0},
        {"Get Users on Users", [](Window &w) { w.click("GetUsers"); }, 1, 0},
        {"tab Uptime", [bar](Window &) { QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center()); }, 1, 1},
        {"F5", [](Window &w) { QTest::keyClick(w.window.get(), Qt::Key_F5); }, 1, 1},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // A new capture for each step starts from no boxes, so the check below counts this action
        // alone.
        ErrorCapture errors;
        const int before = window->fillCount();
        step.act(*this);
        EXPECT_EQ(window->fillCount() - before, step.fills);
        ASSERT_EQ(errors.boxes.size(), 1u);
        // With a single broken file the text has no part that counts others.
        EXPECT_EQ(errors.boxes[0].text, "./whod.pc2: Input/output error.");
    }
}

// A Windows peer's names come in its 8-bit code page; the file still opens
// by its raw name.
TEST_F(Window, NameThatIsNotUtf8IsShownAsWindows1252)
{
    // The byte e9 followed by nothing is not valid UTF-8. It is shown as the letter Windows-1252
    // has there, which in UTF-8 is the two bytes c3 a9.
    writeHost(host("caf\xe9", "jos\xe9"), 1, true);
    ErrorCapture errors;
    click("GetUptime");
    // The file name contains the raw byte as well; had it been converted before opening, the file
    // would not be found.
    EXPECT_TRUE(errors.boxes.empty());
    EXPECT_EQ(shownRows(*window)[0], (GridRow{"caf\xc3\xa9", "up", "03:00:00", "1", "37%, 35%, 0%"}));
    click("GetUsers");
    EXPECT_EQ(shownRows(*window)[0], (GridRow{"jos\xc3\xa9", "caf\xc3\xa9", "win95", "13:30:00", "00:00:00"}));
}

TEST_F(Window, RefillBringsRowOneIntoView)
{
    writeMany(30);
    click("GetUptime");
    QTableView *grid = gridOf(*window);
    grid->scrollToBottom();
    grid->setCurrentIndex(grid->model()->index(25, 0));
    // Makes sure the grid really was scrolled, as otherwise the checks for 0 below would hold
    // without the refill doing anything.
    ASSERT_GT(grid->verticalScrollBar()->value(), 0);
    // The first button refills the page that is already shown, the second switches to the other
    // one; both must return to the top.
    for (const char *button : {"GetUptime", "GetUsers"}) {
        SCOPED_TRACE(button);
        grid->scrollToBottom();
        click(button);
        EXPECT_EQ(grid->verticalScrollBar()->value(), 0);
        // The selection's current cell moves too: left at row 25, it could pull the view down
        // again.
        EXPECT_EQ(grid->currentIndex().row(), 0);
        EXPECT_EQ(grid->rowAt(0), 0);
    }
}

// The middle of a title, away from the edges where a press would resize a column. The position is
// relative to the header's viewport, which is also where the clicks are sent.
QPoint titleCenter(QHeaderView *titles, int column)
{
    return {titles->sectionViewportPosition(column) + titles->sectionSize(column) / 2, titles->height() / 2};
}

std::vector<std::string> firstColumn(const QWidget &window)
{
    std::vector<std::string> cells;
    for (const GridRow &row : shownRows(window))
        cells.push_back(row[0]);
    return cells;
}

// Each view keeps the order its user chose across refills; the other view
// keeps its own.
TEST_F(Window, SortsByValueWhenATitleIsClicked)
{
    // The values are chosen so that sorting as text would give another order. As text 105% comes
    // before 37% and 8%, but by value pc4 with 8 is first and pc3 with 105 last of the hosts that
    // are up. Likewise 2 days is longer than 03:00:00.
    writeHost(makeRecord("pc3", 2 * Day, 0, {105, 0, 0}, 0), 0, true);
    writeHost(makeRecord("pc4", 20 * 60, 0, {8, 0, 0}, 0), 0, true);
    click("GetUptime");
    QHeaderView *titles = gridOf(*window)->horizontalHeader();
    using V = std::vector<std::string>;
    struct Sorting
    {
        const char *what;
        std::function<void(Window &)> act;
        V firstColumn;
        int indicator;
    };
    const auto clickTitle = [titles](int column) {
        return [titles, column](Window &) { QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, titleCenter(titles, column)); };
    };
    const auto button = [](const char *name) { return [name](Window &w) { w.click(name); }; };
    // Each step works on the state the last one left. The first click on a title sorts upwards, a
    // second on the same title turns the order round. pc2 is down and has no load, so it stays
    // last both ways; by name it has a cell like the others and moves with them. The indicator is
    // -1 in the users view, where no title was clicked, and 2 again on return.
    for (const Sorting &s : {Sorting{"first fill", [](Window &) {}, V{"pc1", "pc2", "pc3", "pc4"}, -1},
                             Sorting{"load", clickTitle(4), V{"pc4", "pc1", "pc3", "pc2"}, 4},
                             Sorting{"load again: the down host still last", clickTitle(4), V{"pc3", "pc1", "pc4", "pc2"}, 4},
                             Sorting{"since", clickTitle(2), V{"pc4", "pc1", "pc3", "pc2"}, 2},
                             Sorting{"refill", button("GetUptime"), V{"pc4", "pc1", "pc3", "pc2"}, 2},
                             Sorting{"users view", button("GetUsers"), V{"alice"}, -1},
                             Sorting{"back", button("GetUptime"), V{"pc4", "pc1", "pc3", "pc2"}, 2},
                             Sorting{"computer", clickTitle(0), V{"pc1", "pc2", "pc3", "pc4"}, 0},
                             Sorting{"computer again", clickTitle(0), V{"pc4", "pc3", "pc2", "pc1"}, 0}}) {
        SCOPED_TRACE(s.what);
        s.act(*this);
        EXPECT_EQ(firstColumn(*window), s.firstColumn);
        EXPECT_EQ(titles->sortIndicatorSection(), s.indicator);
    }
}

// Columns start a fifth of the grid wide, can be widened, and the last one
// gives way to the scroll bar instead of hiding under it.
TEST_F(Window, ColumnsStayReadable)
{
    // With the two hosts of SetUp this makes 32 rows, far more than fit.
    writeMany(30);
    click("GetUptime");
    QTableView *grid = gridOf(*window);
    // Item views lay out, and then show their scroll bars, from the event loop.
    QTest::qWait(50);
    ASSERT_TRUE(grid->verticalScrollBar()->isVisible());
    // The last column must end inside the viewport, which the scroll bar has made narrower. The
    // other four keep their 99 pixels, so the last one alone gives up the space.
    const int lastRight = grid->columnViewportPosition(4) + grid->columnWidth(4);
    EXPECT_LE(lastRight, grid->viewport()->width());
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(grid->columnWidth(c), 99);

    QHeaderView *titles = grid->horizontalHeader();
    // The last pixel of the first title is where the header takes hold of the border between two
    // columns.
    const QPoint edge(titles->sectionViewportPosition(0) + titles->sectionSize(0) - 1, titles->height() / 2);
    QTest::mousePress(titles->viewport(), Qt::LeftButton, {}, edge);
    // Built by hand because the event must say that the left button is held: the header goes on
    // with a drag only then.
    QMouseEvent move(QEvent::MouseMove, QPointF(edge + QPoint(40, 0)), titles->viewport()->mapToGlobal(QPointF(edge + QPoint(40, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(titles->viewport(), &move);
    QTest::mouseRelease(titles->viewport(), Qt::LeftButton, {}, edge + QPoint(40, 0));
    // The starting 99 pixels plus the 40 of the drag.
    EXPECT_EQ(grid->columnWidth(0), 139);
    // A refill replaces the rows but must leave the widths the user set.
    click("GetUptime");
    EXPECT_EQ(grid->columnWidth(0), 139);
}

// A tooltip hides a moment after it is told to: wait for that first.
QString toolTipAt(QTableView *grid, int row, int column)
{
    // Without this a tooltip left from an earlier call could be taken for the answer to this one.
    QToolTip::hideText();
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));
    const QPoint at = grid->visualRect(grid->model()->index(row, column)).center();
    // Sent straight to the viewport, with no need to rest the mouse there; the view hands it on to
    // the cell's delegate, which decides whether a tooltip is due.
    QHelpEvent help(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid->viewport(), &help);
    // An empty string means that no tooltip came up.
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

TEST_F(Window, TooltipShowsOnlyTextThatDoesNotFit)
{
    // The name sorts first and so lands in row 0. It is too wide for a column of 99 pixels, while
    // the load in the same row and the name pc1 below it fit.
    writeHost(host("accounts-department-workstation1", "bookkeep"), 1, true);
    click("GetUptime");
    QTableView *grid = gridOf(*window);
    EXPECT_EQ(toolTipAt(grid, 0, 0), QStringLiteral("accounts-department-workstation1"));
    EXPECT_EQ(toolTipAt(grid, 0, 4), QString());
    EXPECT_EQ(toolTipAt(grid, 1, 0), QString());
    // At 300 pixels the name fits, and the same cell no longer has a tooltip: the width decides,
    // not the text.
    grid->setColumnWidth(0, 300);
    EXPECT_EQ(toolTipAt(grid, 0, 0), QString());
}

// A mnemonic clicks its button a moment after the key, as a click shows.
void pressMnemonic(TRwho &window, Qt::Key key)
{
    // Read before the key is sent, as the wait ends at the first count above it. The button's
    // click comes from the event loop, so the fill has not happened when keyClick returns.
    const int before = window.fillCount();
    QTest::keyClick(&window, key, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.fillCount() > before; }, 2000));
}

TEST_F(Window, KeyboardRefillsSwitchesAndCloses)
{
    // The letters are those marked in the button texts: U in Get Uptime and G in Get Users.
    pressMnemonic(*window, Qt::Key_U);
    EXPECT_EQ(notebook()->currentIndex(), 1);
    int before = window->fillCount();
    // F5 fills the page being shown exactly once and does not switch, so it is tried on both
    // pages.
    QTest::keyClick(window.get(), Qt::Key_F5);
    EXPECT_EQ(window->fillCount() - before, 1);
    EXPECT_EQ(notebook()->currentIndex(), 1);
    EXPECT_EQ(shownRows(*window), PcUptimes);
    pressMnemonic(*window, Qt::Key_G);
    EXPECT_EQ(notebook()->currentIndex(), 0);
    before = window->fillCount();
    QTest::keyClick(window.get(), Qt::Key_F5);
    EXPECT_EQ(window->fillCount() - before, 1);
    EXPECT_EQ(shownRows(*window), PcUsers);

    // Escape has to go through the same closing as Exit, which also releases the client; merely
    // hiding the dialog would leave it in place.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->client(), nullptr);
}

TEST_F(Window, ExitEndsTheProgram)
{
    // Runs as soon as the event loop below has started: a click before exec would ask a loop to
    // end that is not running yet.
    QTimer::singleShot(0, window.get(), [this] { click("Exit"); });
    // A guard against a program that does not end: after 10 seconds the loop is left with 99, so
    // the check for 0 fails instead of the test hanging.
    QTimer hang;
    hang.setSingleShot(true);
    QObject::connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    hang.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->client(), nullptr);
}

} // namespace
