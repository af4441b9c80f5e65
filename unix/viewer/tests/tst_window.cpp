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
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

template<typename T>
T *part(const QWidget &window, const char *name)
{
    T *widget = window.findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

GridRows shownRows(const QWidget &window)
{
    const auto *grid = part<QTableWidget>(window, "StringGrid1");
    GridRows rows(std::size_t(grid->rowCount()));
    for (int r = 0; r < grid->rowCount(); ++r) {
        for (int c = 0; c < grid->columnCount(); ++c) {
            const QTableWidgetItem *item = grid->item(r, c);
            rows[std::size_t(r)][std::size_t(c)] = item ? item->text().toStdString() : "<none>";
        }
    }
    return rows;
}

GridRow shownTitles(const QWidget &window)
{
    const auto *grid = part<QTableWidget>(window, "StringGrid1");
    GridRow titles;
    for (int c = 0; c < GridColumns; ++c)
        titles[std::size_t(c)] = grid->horizontalHeaderItem(c)->text().toStdString();
    return titles;
}

GridRows expectedRows(void (*fill)(TRwhoClient &, GridRows &))
{
    TRwhoClient client;
    for (const std::string &name : listSpoolFiles("."))
        client.AddFile(name);
    GridRows rows;
    fill(client, rows);
    return rows;
}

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
        writeHost(host("pc1", "alice"), 1, true);
        writeHost(host("pc2", "bob"), 1, false);
        window = std::make_unique<TRwho>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    QTabWidget *notebook() const { return part<QTabWidget>(*window, "TabbedNotebook1"); }
    void click(const char *button) { QTest::mouseClick(part<QPushButton>(*window, button), Qt::LeftButton); }

    PinnedTime time;
    SpoolDir dir;
    std::unique_ptr<TRwho> window;
};

TEST_F(Window, LaidOutAsDesigned)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tavrin"));
    EXPECT_EQ(window->size(), QSize(563, 339));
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
        EXPECT_EQ(w->parentWidget(), window.get());
    }
    EXPECT_EQ(window->font().family(), QStringLiteral("Arial"));
    // The title is drawn whole in the face that stands in for the design's.
    const auto *title = part<QLabel>(*window, "Label2");
    title->ensurePolished();
    EXPECT_FALSE(title->text().isEmpty());
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->contentsRect().width());
    EXPECT_EQ(part<QWidget>(*window, "StringGrid1")->font().family(), QStringLiteral("Arial Narrow"));
    EXPECT_EQ(notebook()->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(notebook()->count(), 2);
    EXPECT_EQ(notebook()->tabText(0), QStringLiteral("Users"));
    EXPECT_EQ(notebook()->tabText(1), QStringLiteral("Uptime"));
    EXPECT_EQ(window->focusWidget(), part<QWidget>(*window, "GetUsers"));

    const auto *files = part<QListWidget>(*window, "FileListBox1");
    EXPECT_FALSE(files->isVisible());
    EXPECT_FALSE(files->isEnabled());
    ASSERT_EQ(files->count(), 2);
    EXPECT_EQ(files->item(1)->text(), QStringLiteral("whod.pc2"));

    const auto *grid = part<QTableWidget>(*window, "StringGrid1");
    EXPECT_EQ(grid->columnCount(), 5);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(grid->columnWidth(c), 99);
    EXPECT_EQ(grid->rowHeight(0), 20);
    EXPECT_EQ(grid->horizontalHeader()->height(), 20);
    EXPECT_FALSE(grid->verticalHeader()->isVisible());
    EXPECT_EQ(grid->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(Window, OpensOnTheUsersViewFilledOnce)
{
    EXPECT_EQ(window->fillCount(), 1);
    EXPECT_EQ(notebook()->currentIndex(), 0);
    EXPECT_EQ(shownTitles(*window), UsersTitles);
    EXPECT_EQ(shownRows(*window), (GridRows{{"alice", "pc1", "win95", "13:30:00", "00:00:00"}}));
}

// Screen readers see the grid's cells and titles.
TEST_F(Window, GridIsAccessible)
{
    QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(part<QWidget>(*window, "StringGrid1"));
    ASSERT_NE(grid, nullptr);
    QAccessibleTableInterface *table = grid->tableInterface();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->columnCount(), 5);
    EXPECT_EQ(table->columnDescription(0), QStringLiteral("Username"));
    EXPECT_EQ(table->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("pc1"));
}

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
        const int before = window->fillCount();
        step.act(*this);
        EXPECT_EQ(window->fillCount() - before, step.fills);
        EXPECT_EQ(notebook()->currentIndex(), step.page);
        if (step.page == 0) {
            EXPECT_EQ(shownTitles(*window), UsersTitles);
            EXPECT_EQ(shownRows(*window), expectedRows(fillUsers));
        } else {
            EXPECT_EQ(shownTitles(*window), UptimeTitles);
            EXPECT_EQ(shownRows(*window), expectedRows(fillUptime));
        }
    }
}

// Root reads any file, and a file turned into a directory is not listed, so
// the unreadable spool file is a link to /proc/self/mem: a regular file that
// opens but whose first bytes (address 0, never mapped) fail to read.
TEST_F(Window, FailedFillShowsOnlyItsOwnRowsAndTheError)
{
    writeHost(host("pc3", "carol"), 1, true);
    writeHost(host("pc4", "dan"), 1, true);
    click("GetUptime");
    ASSERT_EQ(shownRows(*window).size(), 4u);

    ASSERT_EQ(::unlink("whod.pc2"), 0);
    ASSERT_EQ(::symlink("/proc/self/mem", "whod.pc2"), 0);
    ErrorCapture errors;
    click("GetUptime");
    ASSERT_EQ(errors.boxes.size(), 1u);
    EXPECT_EQ(errors.boxes[0].text, std::string("./whod.pc2: Input/output error."));
    EXPECT_EQ(shownRows(*window), (GridRows{{"pc1", "up", "03:00:00", "1", "37%, 35%, 0%"}}));

    ASSERT_EQ(::unlink("whod.pc2"), 0);
    writeHost(host("pc2", "bob"), 1, true);
    click("GetUptime");
    EXPECT_EQ(errors.boxes.size(), 1u);
    EXPECT_EQ(shownRows(*window).size(), 4u);
}

// The hidden list shows names as text, but a name that is not valid UTF-8 (a
// peer may send any bytes as its host name) must still reach the reader whole.
TEST_F(Window, NameThatIsNoTextIsStillRead)
{
    StatusRecord latin1 = host("caf\xe9", "eve");
    writeHost(latin1, 1, true);
    ErrorCapture errors;
    click("GetUptime");
    EXPECT_TRUE(errors.boxes.empty());
    EXPECT_EQ(shownRows(*window).size(), 3u);
}

TEST_F(Window, ExitEndsTheProgram)
{
    QTimer::singleShot(0, window.get(), [this] { click("Exit"); });
    QTimer hang;
    hang.setSingleShot(true);
    QObject::connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    hang.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->client(), nullptr);
}

} // namespace
