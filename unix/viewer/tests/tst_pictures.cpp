// Renders each view of a fixture spool directory to a PNG beside this test
// binary (pictures/), so that what the viewer shows can be looked at without
// a display.
#include "spoolfixture.h"

#include "errorreport.h"
#include "messageboxpresenter.h"
#include "rwhodlg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontInfo>
#include <QImage>
#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QTest>

#include <cstdio>

namespace {

// The folder sits beside the binary and not in the working directory, which the tests use as the
// spool directory. mkpath also succeeds when the folder is already there, so a rerun overwrites
// the same pictures.
QString pictureDir()
{
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/pictures");
    QDir().mkpath(path);
    return path;
}

void saveWidget(QWidget &widget, const char *name)
{
    const QString file = pictureDir() + QLatin1Char('/') + QLatin1String(name);
    // The image format follows from the .png suffix of the name. A failed save marks the test as
    // failed but lets the remaining pictures be made.
    EXPECT_TRUE(widget.grab().toImage().save(file)) << file.toStdString();
    std::printf("picture: %s\n", qPrintable(file));
}

void save(TRwho &window, const char *name)
{
    // Item views lay out, and then show their scroll bars, from the event loop.
    QTest::qWait(50);
    // The grab is measured in device pixels, so this holds only for the fixed window size at a
    // scale factor of 1.
    EXPECT_EQ(window.grab().size(), QSize(563, 339));
    saveWidget(window, name);
}

void click(TRwho &window, const char *button)
{
    QTest::mouseClick(window.findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
}

void writeOffice()
{
    // The uptime goes where bsdserver below has a clock time, and the boot time stays 0. Each
    // login is moved to the host's start, so alice on reception, up 3 hours, logged in 3 hours
    // before the pinned now; the zeros given as login times are overwritten.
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
    // This host sends clock times and a boot time, here 5 days and 1:02:03 before now. Its logins
    // are 2 hours to 10 days old and its idle times run from 65 seconds to over 3 days, so short
    // and long durations meet in one picture.
    writeHost(makeRecord("bsdserver", int32_t(PinnedUnixNow), int32_t(PinnedUnixNow), {12, 105, 230},
                         int32_t(PinnedUnixNow - 5 * Day - Hour - 2 * 60 - 3),
                         {{"ttyp0", "carol", int32_t(PinnedUnixNow - 2 * Hour), 65},
                          {"console", "LOGIN", 0, 0},
                          {"ttyp1", "dave", int32_t(PinnedUnixNow - 26 * Hour), Day + 2 * Hour + 3 * 60 + 4},
                          {"ttyp2", "erin", int32_t(PinnedUnixNow - 10 * Day), 3 * Day + 4 * Hour + 5 * 60 + 6}}),
              4, true);
}

// QFontInfo tells which font the system really picked, while the widget's own font only tells what
// was asked for. Nothing is checked; the printed lines help to explain pictures that differ
// between machines.
void showFonts(const TRwho &window)
{
    for (const char *name : {"Label2", "TabbedNotebook1", "StringGrid1", "Label1", "GetUsers"}) {
        const auto *w = window.findChild<QWidget *>(QString::fromLatin1(name));
        const QFontInfo info(w->font());
        std::printf("font of %s: asked %s, got %s %dpx\n", name, qPrintable(w->font().family()),
                    qPrintable(info.family()), info.pixelSize());
    }
}

TEST(Pictures, EachView)
{
    PinnedTime time;
    SpoolDir dir;
    // The spool has to be written before the window is built, because the constructor already does
    // the first fill.
    writeOffice();
    TRwho window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    showFonts(window);
    save(window, "viewer-users.png");
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("GetUptime")), Qt::LeftButton);
    save(window, "viewer-uptime.png");

    // With the five office hosts this makes 25 rows, while the grid has room for about eight, so a
    // scroll bar appears. Every third host from pc100 to pc118 is down, seven of the twenty.
    for (int i = 0; i < 20; ++i)
        writeHost(makeRecord("pc" + std::to_string(100 + i), 3 * Hour + i, 0, {50, 40, 30}, 0), 0, i % 3 != 0);
    // The new files show only after another fill, which the click asks for.
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("GetUptime")), Qt::LeftButton);
    save(window, "viewer-uptime-many.png");
}

// An empty spool still gives each view one row, with a message in its first column.
TEST(Pictures, EmptySpoolInBothViews)
{
    PinnedTime time;
    SpoolDir dir;
    TRwho window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    save(window, "viewer-users-empty.png");
    click(window, "GetUptime");
    save(window, "viewer-uptime-empty.png");
}

// The real box, pictured while it is open and then dismissed.
TEST(Pictures, ErrorBox)
{
    PinnedTime time;
    SpoolDir dir;
    writeOffice();
    // symlink fails on a name that exists, so the spool file has to go first.
    ASSERT_EQ(::unlink("whod.storeroom"), 0);
    ASSERT_EQ(::symlink("/proc/self/mem", "whod.storeroom"), 0);
    TRwho window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The real box is installed only now, just before the click: a box opened earlier would wait
    // with no timer running to close it.
    ErrorReport::setPresenter(showMessageBox);
    bool pictured = false;
    // Returns false while no modal window is up, so the timer asks again 20 ms later.
    const auto pictureBox = [&pictured] {
        QWidget *box = QApplication::activeModalWidget();
        if (!box)
            return false;
        QTest::qWait(50);
        saveWidget(*box, "viewer-error-box.png");
        // Closing the box ends its modal loop, and with that the click below returns.
        box->close();
        pictured = true;
        return true;
    };
    // The click does not return while the box is open, so the picture has to be taken from a timer
    // that runs inside the box's own event loop.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { if (pictureBox()) poll.stop(); });
    poll.start(20);
    click(window, "GetUptime");
    ErrorReport::resetPresenter();
    // Fails when the click came back without a box having opened.
    EXPECT_TRUE(pictured);
    save(window, "viewer-uptime-after-error.png");
}

// A 12-hour locale's login times are the widest cells the views have.
TEST(Pictures, TwelveHourLocale)
{
    PinnedTime time;
    TwelveHourUserLocale locale;
    ASSERT_TWELVE_HOUR_LOCALE();
    SpoolDir dir;
    writeTwelveHourOffice();
    TRwho window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    save(window, "viewer-users-12-hour-locale.png");
    click(window, "GetUptime");
    save(window, "viewer-uptime-12-hour-locale.png");
}

TEST(Pictures, RefillWhileScrolledSortedAndOddNames)
{
    PinnedTime time;
    SpoolDir dir;
    writeOffice();
    writeHost(makeRecord("accounts-department-workstation1", 26 * Hour, 0, {64, 60, 58}, 0,
                         {{"win95", "jos\xe9", int32_t(PinnedUnixNow - 26 * Hour), 0}}),
              1, true);
    writeHost(makeRecord("caf\xe9", 2 * Hour, 0, {5, 4, 3}, 0, {{"win95", "andr\xe9", int32_t(PinnedUnixNow - Hour), 0}}),
              1, true);
    // Loads rise from 50 to 69 and uptimes by ten minutes a host, so the order after each sort can
    // be told from the picture.
    for (int i = 0; i < 20; ++i)
        writeHost(makeRecord("pc" + std::to_string(100 + i), 3 * Hour + i * 600, 0, {50 + i, 40, 30}, 0), 0, i % 3 != 0);
    TRwho window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    save(window, "viewer-users-odd-names.png");
    click(window, "GetUptime");
    auto *grid = window.findChild<QTableView *>(QStringLiteral("StringGrid1"));
    // Scrolled away from the top first, so that the picture after the refill shows the grid back
    // at row one.
    grid->scrollToBottom();
    save(window, "viewer-uptime-scrolled.png");
    click(window, "GetUptime");
    save(window, "viewer-uptime-refilled.png");
    QHeaderView *titles = grid->horizontalHeader();
    // Twenty pixels into the title stays clear of its edge, where a press would start resizing the
    // column instead of sorting by it.
    const QPoint load(titles->sectionViewportPosition(4) + 20, titles->height() / 2);
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, load);
    save(window, "viewer-uptime-sorted-by-load.png");
    // The busiest host first; the down hosts, whose load is empty, still last.
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, load);
    save(window, "viewer-uptime-sorted-by-load-descending.png");
    const QPoint since(titles->sectionViewportPosition(2) + 20, titles->height() / 2);
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, since);
    save(window, "viewer-uptime-sorted-by-since.png");
    // A row the user clicked: its cells in the selection's colours, the
    // clicked one framed.
    const QRect row = grid->visualRect(grid->model()->index(1, 1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, row.center());
    save(window, "viewer-uptime-row-selected.png");
    // The same cell once the focus has gone to a button: selected, unframed.
    window.findChild<QPushButton *>(QStringLiteral("Exit"))->setFocus();
    save(window, "viewer-uptime-selected-unfocused.png");
}

} // namespace
