// Renders each view of a fixture spool directory to a PNG beside this test
// binary (pictures/), so that what the viewer shows can be looked at without
// a display.
#include "spoolfixture.h"

#include "rwhodlg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontInfo>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <cstdio>

namespace {

QString pictureDir()
{
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/pictures");
    QDir().mkpath(path);
    return path;
}

void save(TRwho &window, const char *name)
{
    // Item views lay out, and then show their scroll bars, from the event loop.
    QTest::qWait(50);
    const QImage picture = window.grab().toImage();
    EXPECT_EQ(picture.size(), QSize(563, 339));
    const QString file = pictureDir() + QLatin1Char('/') + QLatin1String(name);
    EXPECT_TRUE(picture.save(file)) << file.toStdString();
    std::printf("picture: %s\n", qPrintable(file));
}

void writeOffice()
{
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
}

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
    writeOffice();
    TRwho window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    showFonts(window);
    save(window, "viewer-users.png");
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("GetUptime")), Qt::LeftButton);
    save(window, "viewer-uptime.png");

    for (int i = 0; i < 20; ++i)
        writeHost(makeRecord("pc" + std::to_string(100 + i), 3 * Hour + i, 0, {50, 40, 30}, 0), 0, i % 3 != 0);
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("GetUptime")), Qt::LeftButton);
    save(window, "viewer-uptime-many.png");
}

} // namespace
