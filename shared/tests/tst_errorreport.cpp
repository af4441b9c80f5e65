#include "errorreport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

class ErrorReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ErrorReport::setApplicationName("Tavrind");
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
        EXPECT_EQ(boxes[0].caption, std::string("Tavrind"));
        EXPECT_EQ(boxes[0].text, std::string(c.text));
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
        if (depth++ > 0)
            return;
        ShowErrorReport(std::string("disk full"));
        ShowErrorReport(std::string("other"));
    };
    ShowErrorReport(std::string("disk full"));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, std::string("disk full."));
    EXPECT_EQ(boxes[1].text, std::string("other."));

    // Once closed, the same text shows again.
    onShow = nullptr;
    ShowErrorReport(std::string("disk full"));
    EXPECT_EQ(boxes.size(), 3u);
}

TEST_F(ErrorReportTest, InformationBox)
{
    onShow = [&] {
        if (boxes.size() == 1)
            ShowInformation(std::string("Error"));
    };
    ShowInformation(std::string("Error"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, ErrorReport::Icon::Information);
    EXPECT_EQ(boxes[0].caption, std::string("Information"));
    EXPECT_EQ(boxes[0].text, std::string("Error"));
}

} // namespace
