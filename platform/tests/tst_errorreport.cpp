/*
 * Tests the error report without opening real boxes: the fixture installs a presenter that records
 * each box and then runs an optional hook. The hook plays the part of a handler running while a
 * box is open, so a test can raise reports from inside one. The tests then check what was
 * recorded.
 */
#include "errorreport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

class ErrorReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QCoreApplication::setApplicationName(QStringLiteral("Tavrind"));
        // The lambda holds this, so TearDown must put the default back before the fixture is
        // destroyed.
        ErrorReport::setPresenter([this](const ErrorReport::Box &box) {
            boxes.push_back(box);
            if (onShow)
                onShow();
        });
    }
    void TearDown() override { ErrorReport::resetPresenter(); }

    std::vector<ErrorReport::Box> boxes;
    std::function<void()> onShow;
};

TEST_F(ErrorReportTest, GuardShowsEachKindOfFailureAsStopBox)
{
    struct Case { std::function<void()> handler; const char *text; };
    // The third text keeps its single full stop; 42 is no std::exception and reaches the
    // catch-all.
    const std::vector<Case> cases = {
        {[] { throw IoError::fromErrno("whod.alpha", ENOSPC); }, "whod.alpha: No space left on device."},
        {[] { throw ConvertError("'who' is not a valid integer value"); }, "'who' is not a valid integer value."},
        {[] { throw std::runtime_error("already ends."); }, "already ends."},
        {[] { throw 42; }, "Unknown error."},
    };
    for (const Case &c : cases) {
        boxes.clear();
        guarded(c.handler);
        ASSERT_EQ(boxes.size(), 1u) << c.text;
        EXPECT_EQ(boxes[0].icon, ErrorReport::Icon::Stop);
        EXPECT_EQ(boxes[0].caption, QStringLiteral("Tavrind"));
        EXPECT_EQ(boxes[0].text, QString::fromUtf8(c.text));
    }
}

TEST_F(ErrorReportTest, GuardLetsAQuietHandlerPass)
{
    bool ran = false;
    guarded([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ErrorReportTest, SameTextDoesNotStackWhileItsBoxIsOpen)
{
    // A report raised from inside the open box (a nested handler) with the
    // same text is not shown again; another text is.
    int depth = 0;
    onShow = [&] {
        // The box for "other" runs this hook too; only the first call, at depth 0, raises reports.
        if (depth++ > 0)
            return;
        ShowErrorReport(QStringLiteral("disk full"));
        ShowErrorReport(QStringLiteral("other"));
    };
    ShowErrorReport(QStringLiteral("disk full"));
    // The outer "disk full." and the nested "other."; the nested "disk full" had the key of the
    // open box.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("disk full."));
    EXPECT_EQ(boxes[1].text, QStringLiteral("other."));

    // Once closed, the same text shows again.
    onShow = nullptr;
    ShowErrorReport(QStringLiteral("disk full"));
    EXPECT_EQ(boxes.size(), 3u);
}

TEST_F(ErrorReportTest, InformationBox)
{
    onShow = [&] {
        // The box is recorded before the hook runs, so the size is 1 on the first call; a repeat
        // wrongly shown would make it 2 and end the nesting.
        if (boxes.size() == 1)
            ShowInformation(QStringLiteral("Error"));
    };
    ShowInformation(QStringLiteral("Error"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, ErrorReport::Icon::Information);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Information"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Error"));
}

} // namespace
