// gui::Output: exactly as many lines as fit, newest at the bottom, the repaint requests of
// AddLine, painting, and lines added from another thread while the GUI thread paints.
#include "client/gui/Font.h"
#include "client/gui/Output.h"
#include "client/gui/PackedRect.h"

#include "tests/client/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using gui::Output;
using gui::Surface;
using guitest::DrainEvents;
using guitest::UserEvents;

namespace {

class OutputTest : public guitest::ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        font = std::make_unique<Font>(guitest::kFontFile, 10);
        root = std::make_unique<Surface>(m_control.get(), 0, 0, 640, 480);
        root->SetFont(font.get());
        root->SetBgColor(Surface::WidgetRGB(255, 255, 255));
        root->SetFgColor(Surface::WidgetRGB(0, 0, 0));
        output = std::make_unique<Output>(root.get(), 20, 30, 300, 200);
        root->AddChild(output.get());
    }
    void TearDown() override
    {
        output.reset();
        root.reset();
        font.reset();
        ScreenTest::TearDown();
    }
    void Add(const std::string& line)
    {
        testing::internal::CaptureStdout();
        output->AddLine(line);
        lastStdout = testing::internal::GetCapturedStdout();
    }
    std::unique_ptr<Font> font;
    std::unique_ptr<Surface> root;
    std::unique_ptr<Output> output;
    std::string lastStdout;
};

TEST_F(OutputTest, TheFirstLineIsPaddedToTheLineCountAndDrawnAtTheBottom)
{
    Add("Hello");
    EXPECT_EQ(output->GetMaxLines(), 20);
    std::vector<std::string> lines = output->GetLines();
    ASSERT_EQ(lines.size(), 20u);
    for (int i = 0; i < 19; ++i) {
        EXPECT_EQ(lines[i], "") << i;
    }
    EXPECT_EQ(lines[19], "Hello");
    output->Redraw();
    SDL_Surface* img = output->GetSDLSurface();
    SDL_Rect ink = guitest::InkBox(img, guitest::RawPixel(img, 299, 0), guitest::Whole(img));
    ASSERT_GT(ink.w, 0);
    EXPECT_EQ(ink.y + ink.h - 1, 199) << "baseline at y = 200";
    EXPECT_LT(ink.y, 199 - 5);
    EXPECT_LE(ink.x, 2) << "drawn at x = 0";
}

TEST_F(OutputTest, OnlyTheNewestLinesRemainOldestFirst)
{
    for (int i = 0; i < 25; ++i) {
        Add("line " + std::to_string(i));
    }
    std::vector<std::string> lines = output->GetLines();
    ASSERT_EQ(lines.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(lines[i], "line " + std::to_string(i + 5));
    }
}

TEST_F(OutputTest, ResizingChangesTheCountAtTheNextLine)
{
    for (int i = 0; i < 20; ++i) {
        Add("line " + std::to_string(i));
    }
    output->SetHeight(300, true);
    EXPECT_EQ(output->GetLines().size(), 20u) << "nothing changes before the next line";
    Add("taller");
    std::vector<std::string> lines = output->GetLines();
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[8], "");
    EXPECT_EQ(lines[9], "line 0");
    EXPECT_EQ(lines[29], "taller");

    output->SetHeight(100, true);
    Add("shorter");
    lines = output->GetLines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "line 12");
    EXPECT_EQ(lines[7], "line 19");
    EXPECT_EQ(lines[8], "taller");
    EXPECT_EQ(lines[9], "shorter");
}

TEST_F(OutputTest, AnEmptyLineTakesARow)
{
    Add("first");
    Add("");
    std::vector<std::string> lines = output->GetLines();
    EXPECT_EQ(lines[18], "first");
    EXPECT_EQ(lines[19], "");
    output->Redraw();
    SDL_Surface* img = output->GetSDLSurface();
    SDL_Rect ink = guitest::InkBox(img, guitest::RawPixel(img, 299, 0), guitest::Whole(img));
    EXPECT_EQ(ink.y + ink.h - 1, 189) << "the first line moved up one row";
}

TEST_F(OutputTest, AddingALinePostsOneRepaintAndTheRectangleOfTheWidestLine)
{
    root->UpdatePositions();
    output->Redraw();
    DrainEvents();
    Add("short");
    Add("a much longer line of text");
    auto events = DrainEvents();
    EXPECT_EQ(UserEvents(events, 1001).size(), 1u) << "one repaint until painted";
    auto damage = UserEvents(events, 1002);
    ASSERT_EQ(damage.size(), 2u);
    SDL_Rect r = gui::UnpackRectWords(damage[1].user.data1, damage[1].user.data2);
    SDL_Rect widest;
    font->TextSize("a much longer line of text", &widest);
    EXPECT_TRUE(guitest::SameRect(r, guitest::R(20, 30, widest.w, 200))) << guitest::RectText(r);
    char expected[64];
    std::snprintf(expected, sizeof expected, "InvalidateRectEv(20,30,%d,200)\n", widest.w);
    EXPECT_EQ(lastStdout, expected);
}

// A flood of lines (a server sending chat as fast as it can) must not fill the SDL event queue
// with damage requests: the key presses and mouse events queued behind them would wait for all
// of them. One request is pending until the output is painted; a wider line adds one.
TEST_F(OutputTest, AFloodOfLinesPostsOneDamageRequestUntilThePaint)
{
    root->UpdatePositions();
    output->Redraw();
    DrainEvents();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 1000; ++i) {
        output->AddLine("the same line");
    }
    output->AddLine("a wider line than the others");
    output->AddLine("the same line");
    const std::string printed = testing::internal::GetCapturedStdout();
    auto events = DrainEvents();
    auto damage = UserEvents(events, 1002);
    ASSERT_EQ(damage.size(), 2u);
    SDL_Rect same;
    SDL_Rect wider;
    font->TextSize("the same line", &same);
    font->TextSize("a wider line than the others", &wider);
    SDL_Rect first = gui::UnpackRectWords(damage[0].user.data1, damage[0].user.data2);
    SDL_Rect second = gui::UnpackRectWords(damage[1].user.data1, damage[1].user.data2);
    EXPECT_TRUE(guitest::SameRect(first, guitest::R(20, 30, same.w, 200))) << guitest::RectText(first);
    EXPECT_TRUE(guitest::SameRect(second, guitest::R(20, 30, wider.w, 200))) << guitest::RectText(second);
    char expected[128];
    std::snprintf(expected, sizeof expected, "InvalidateRectEv(20,30,%d,200)\nInvalidateRectEv(20,30,%d,200)\n",
                  same.w, wider.w);
    EXPECT_EQ(printed, expected);
    // The paint shows every line added so far; the next line asks again.
    root->Redraw();
    EXPECT_EQ(output->GetLines().back(), "the same line");
    Add("after the paint");
    EXPECT_EQ(UserEvents(DrainEvents(), 1002).size(), 1u);
}

TEST_F(OutputTest, WithoutAFontOnlyTheNewestLineIsKept)
{
    Output orphan(nullptr, 0, 0, 100, 100);
    orphan.AddLine("one");
    orphan.AddLine("two");
    EXPECT_EQ(orphan.GetLines(), std::vector<std::string>{"two"});
    orphan.Redraw();
}

// A second thread adds lines while this one paints and reads the list: the list always holds
// exactly its line count, and its lines are consecutive.
TEST_F(OutputTest, LinesFromAnotherThreadNeverLeaveAHalfUpdatedList)
{
    Add("start");
    const int kLines = 1500;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kLines; ++i) {
            output->AddLine("line " + std::to_string(i));
        }
        done = true;
    });
    int checks = 0;
    int bad = 0;
    while (!done || checks < 10) {
        root->Redraw();
        std::vector<std::string> lines = output->GetLines();
        if (lines.size() != 20u) {
            ++bad;
        }
        // Consecutive numbers from the first numbered line on.
        int expectNext = -1;
        for (const std::string& l : lines) {
            if (l.rfind("line ", 0) != 0) {
                continue;
            }
            int n = std::stoi(l.substr(5));
            if (expectNext >= 0 && n != expectNext) {
                ++bad;
            }
            expectNext = n + 1;
        }
        DrainEvents();
        ++checks;
    }
    writer.join();
    EXPECT_EQ(bad, 0);
    std::vector<std::string> lines = output->GetLines();
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines.back(), "line " + std::to_string(kLines - 1));
    EXPECT_EQ(lines.front(), "line " + std::to_string(kLines - 20));
    root->Redraw();
}

}  // namespace
