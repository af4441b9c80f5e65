/*
 * Tests the error reporter and the handler guard from the outside: what boxes they show, what
 * lines they write and when repeated lines are held back. A fixture swaps the presenter, the line
 * stream and the clock for its own, so a test raises reports, moves time by hand and then compares
 * the recorded boxes and the lines read back from a temporary file. The reporter is reached
 * through static calls and keeps its settings and counts between them, so whatever a test installs
 * has to be taken out again at its end.
 */
#include "errorreport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Gives every test a recording presenter, an empty temporary stream and a clock that stands still
// until the test moves it.
class ErrorReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ErrorReport::setApplicationName("Tavrind");
        // The box is recorded before onShow runs, so it is in `boxes` even when onShow throws or
        // raises further reports.
        ErrorReport::setPresenter([this](const ErrorReport::Box &box) {
            boxes.push_back(box);
            if (onShow)
                onShow();
        });
        stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        ErrorReport::setLineStream(stream);
        // The reporter reads the fixture's `clock` member through this lambda, so `clock += 60s`
        // in a test is a minute passing.
        ErrorReport::setClock([this] { return clock; });
    }
    void TearDown() override
    {
        // Counts still held go out while this test's stream is in place; left over, they would
        // turn up among the next test's lines. The stream is closed only after the reporter has
        // let go of it.
        ErrorReport::flushRepeats();
        ErrorReport::setLineStream(nullptr);
        ErrorReport::setClock(nullptr);
        ErrorReport::resetPresenter();
        std::fclose(stream);
    }

    // Every line written so far.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        // Reading moves the position of the very stream the reporter writes to, hence the seek to
        // the end below: the next line must be appended after those already there.
        std::rewind(stream);
        char buffer[512];
        // A line longer than 511 characters would come back as several entries; the texts used
        // here are far shorter.
        while (std::fgets(buffer, sizeof buffer, stream)) {
            std::string line = buffer;
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            out.push_back(line);
        }
        std::fseek(stream, 0, SEEK_END);
        return out;
    }

    std::vector<ErrorReport::Box> boxes;
    // Runs inside the presenter, that is, while the box counts as open. Empty means the box closes
    // at once.
    std::function<void()> onShow;
    std::FILE *stream = nullptr;
    std::chrono::steady_clock::time_point clock{};
};

using Lines = std::vector<std::string>;

TEST_F(ErrorReportTest, GuardShowsEachKindOfFailureAsStopBoxAndLine)
{
    // The cases cover an error with a code, one without, a plain standard exception and a thrown
    // value that is no exception. A full stop is added unless the text already ends in one, and
    // the code appears in the line but not in the box.
    struct Case { std::function<void()> handler; const char *text; const char *line; };
    const std::vector<Case> cases = {
        {[] { throw IoError::fromErrno("whod.alpha", ENOSPC); }, "whod.alpha: No space left on device.",
         "Tavrind: whod.alpha: No space left on device. (error 28)"},
        {[] { throw ConvertError("'who' is not a valid integer value"); }, "'who' is not a valid integer value.",
         "Tavrind: 'who' is not a valid integer value."},
        {[] { throw std::runtime_error("already ends."); }, "already ends.", "Tavrind: already ends."},
        {[] { throw 42; }, "Unknown error.", "Tavrind: Unknown error."},
    };
    for (const Case &c : cases) {
        boxes.clear();
        clock += 1h; // no collapsing between the cases
        const std::size_t before = lines().size();
        guarded(c.handler);
        // ASSERT rather than EXPECT, because boxes[0] is read next and must exist.
        ASSERT_EQ(boxes.size(), 1u) << c.text;
        EXPECT_EQ(boxes[0].icon, ErrorReport::Icon::Stop);
        EXPECT_EQ(boxes[0].caption, std::string("Tavrind"));
        EXPECT_EQ(boxes[0].text, std::string(c.text));
        ASSERT_EQ(lines().size(), before + 1) << c.text;
        EXPECT_EQ(lines().back(), std::string(c.line));
    }
}

TEST_F(ErrorReportTest, GuardLetsAQuietHandlerPass)
{
    bool ran = false;
    guarded([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(lines().empty());
}

TEST_F(ErrorReportTest, OneBoxAtATimeTheRestGoesToStandardErrorOnly)
{
    // Reports raised from inside the open box (nested handlers), whatever
    // their kind or text, open no box of their own.
    onShow = [&] {
        // Three reports arrive while the first box is still open: two errors and an information,
        // so the rule is seen to hold across both kinds.
        ShowErrorReport("whod.h1: Read-only file system");
        ShowErrorReport("whod.h2: Read-only file system");
        ShowInformation("Error", "socket error 90: Message too long");
    };
    ShowErrorReport("whod.h0: Read-only file system");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "whod.h0: Read-only file system.");
    // The line for whod.h0 comes first although the others were raised from within its box: a
    // report writes its line before it shows the box. The information text gets its caption in
    // front and no full stop.
    EXPECT_EQ(lines(), (Lines{
        "Tavrind: whod.h0: Read-only file system.",
        "Tavrind: whod.h1: Read-only file system.",
        "Tavrind: whod.h2: Read-only file system.",
        "Tavrind: Error: socket error 90: Message too long",
    }));

    // Once it is closed, the next report opens a box again.
    onShow = nullptr;
    // With a single argument the text is the argument and the caption falls back to "Information".
    ShowInformation("Error");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].icon, ErrorReport::Icon::Information);
    EXPECT_EQ(boxes[1].caption, "Information");
    EXPECT_EQ(boxes[1].text, "Error");
}

TEST_F(ErrorReportTest, ABoxThatThrowsLeavesNoBoxCountedOpen)
{
    // The exception leaves through ShowErrorReport itself. If the mark for an open box survived
    // it, "second" would be written as a line only and `boxes` would stay at one.
    onShow = [] { throw std::runtime_error("presenter failed"); };
    EXPECT_THROW(ShowErrorReport("first"), std::runtime_error);
    onShow = nullptr;
    ShowErrorReport("second");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "second.");
}

TEST_F(ErrorReportTest, WithoutAPresenterEachReportIsALineAndNothingWaits)
{
    // A null presenter means no box at all, yet the lines keep the form they have beside a box,
    // error code included.
    ErrorReport::setPresenter(nullptr);
    ShowErrorReport("whod.alpha: Read-only file system", EROFS);
    ShowInformation("Error", "socket error 98: Address already in use");
    ShowInformation("Error");
    EXPECT_EQ(lines(), (Lines{
        "Tavrind: whod.alpha: Read-only file system. (error 30)",
        "Tavrind: Error: socket error 98: Address already in use",
        "Tavrind: Error",
    }));
}

#ifndef _WIN32
// A spool file a peer named: on a terminal it would retitle the window, and
// the newline would make a line of its own that seems to be the program's.
TEST_F(ErrorReportTest, ControlCharactersReachTheStreamAsEscapes)
{
    ErrorReport::setPresenter(nullptr);
    ErrorReport::writeLine("./whod.\x1b]0;x\x07: Is a directory");
    ErrorReport::writeLine("./whod.a\nTavrind: all is well: Is a directory");
    // Each control character becomes a backslash, an x and two lowercase hex digits, so the
    // newline in the second text yields 0a and the text stays one line.
    EXPECT_EQ(lines(), (Lines{
        "Tavrind: ./whod.\\x1b]0;x\\x07: Is a directory",
        "Tavrind: ./whod.a\\x0aTavrind: all is well: Is a directory",
    }));
}
#endif

TEST_F(ErrorReportTest, ASinkTakesTheCollapsedLinesWithoutTheProgramsNameAndTheStreamNone)
{
    // The sink takes the place of the stream: it gets the bare text, after collapsing. That is why
    // two equal reports arrive as one entry and a count.
    Lines taken;
    ErrorReport::setLineSink([&](const std::string &text) { taken.push_back(text); });
    ShowErrorReport("whod.alpha: Read-only file system", EROFS);
    ShowErrorReport("whod.alpha: Read-only file system", EROFS);
    ShowInformation("Error", "socket error 98: Address already in use");
    // Exactly 60 seconds is already enough for the minute to be over.
    clock += 60s;
    ErrorReport::writeDueRepeats();
    // Taken out before the last report, which therefore reaches the stream again, and before
    // `taken`, which the sink refers to, goes out of scope.
    ErrorReport::setLineSink(nullptr);
    ShowInformation("Error");

    EXPECT_EQ(taken, (Lines{
        "whod.alpha: Read-only file system. (error 30)",
        "Error: socket error 98: Address already in use",
        "whod.alpha: Read-only file system. (error 30) (repeated 1 times)",
    }));
    EXPECT_EQ(lines(), (Lines{"Tavrind: Error"}));
}

TEST_F(ErrorReportTest, IdenticalLinesWithinAMinuteAreCountedNotWritten)
{
    struct Step { std::chrono::seconds advance; const char *text; Lines wanted; };
    // Each step: let the clock run, report `text` (or nothing when null),
    // then the lines written by that step.
    const std::vector<Step> steps = {
        {0s, "socket error 90: Message too long", {"Tavrind: socket error 90: Message too long"}},
        {1s, "socket error 90: Message too long", {}},
        {58s, "socket error 90: Message too long", {}},
        // Another line within the minute is written; the count waits.
        {0s, "whod.x: Read-only file system", {"Tavrind: whod.x: Read-only file system"}},
        // 60 s after the written copy: its count, then the line anew.
        {1s, "socket error 90: Message too long",
         {"Tavrind: socket error 90: Message too long (repeated 2 times)",
          "Tavrind: socket error 90: Message too long"}},
        {30s, "socket error 90: Message too long", {}},
        // Any other line, once the minute is over, brings the count out first;
        // whod.x was never repeated, so it has no count.
        {30s, "whod.y: Read-only file system",
         {"Tavrind: socket error 90: Message too long (repeated 1 times)",
          "Tavrind: whod.y: Read-only file system"}},
    };
    // Number of lines already checked; each step compares only what was written after them.
    std::size_t written = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        clock += steps[i].advance;
        ErrorReport::writeLine(steps[i].text);
        const Lines all = lines();
        EXPECT_EQ(Lines(all.begin() + std::ptrdiff_t(written), all.end()), steps[i].wanted) << "step " << i;
        written = all.size();
    }
}

TEST_F(ErrorReportTest, CountsComeOutOnTheTickOnceDueAndAllAtTheEnd)
{
    // "a" is written at 0 s and "b" at 30 s, so their minutes end at 60 s and 90 s. The ticks come
    // at 50 s and 60 s: the first finds nothing due, the second only the count for "a".
    ErrorReport::writeLine("a");
    ErrorReport::writeLine("a");
    clock += 30s;
    ErrorReport::writeLine("b");
    ErrorReport::writeLine("b");
    ErrorReport::writeLine("b");

    clock += 20s;
    ErrorReport::writeDueRepeats(); // neither minute is over
    EXPECT_EQ(lines(), (Lines{"Tavrind: a", "Tavrind: b"}));

    clock += 10s;
    ErrorReport::writeDueRepeats(); // a's is
    EXPECT_EQ(lines(), (Lines{"Tavrind: a", "Tavrind: b", "Tavrind: a (repeated 1 times)"}));

    // "b" is only 30 s old here; a flush does not wait for its minute.
    ErrorReport::flushRepeats();
    EXPECT_EQ(lines(), (Lines{"Tavrind: a", "Tavrind: b", "Tavrind: a (repeated 1 times)",
                              "Tavrind: b (repeated 2 times)"}));
    // Forgotten: the next copy is written at once.
    ErrorReport::writeLine("b");
    EXPECT_EQ(lines().back(), "Tavrind: b");
}

TEST_F(ErrorReportTest, AFloodOfOneFailureIsOneLineAMinute)
{
    // 100000 oversized datagrams in five minutes: one line and one count
    // for each minute.
    ErrorReport::setPresenter(nullptr);
    // The clock moves at i = 20000, 40000, 60000 and 80000, which makes five minutes of 20000
    // reports each: one written, 19999 counted.
    for (int i = 0; i < 100000; ++i) {
        if (i > 0 && i % 20000 == 0)
            clock += 60s;
        ShowInformation("Error", "socket error 90: Message too long");
    }
    // No later report follows the fifth minute, so its count has to be flushed out.
    ErrorReport::flushRepeats();
    Lines wanted;
    for (int minute = 0; minute < 5; ++minute) {
        wanted.push_back("Tavrind: Error: socket error 90: Message too long");
        wanted.push_back("Tavrind: Error: socket error 90: Message too long (repeated 19999 times)");
    }
    EXPECT_EQ(lines(), wanted);
}

} // namespace
