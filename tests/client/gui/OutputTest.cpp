// gui::Output: as many whole rows as fit, newest at the bottom, the scrollback and the view into
// it, following the parent's size, the repaint requests of AddLine, painting, and lines added
// from another thread while the GUI thread paints and scrolls.
#include "client/gui/Output.h"
#include "client/gui/Font.h"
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

// The fixture builds a white root surface with one output at (20, 30), 300 by 200 pixels. The font
// is set on the root alone, so the output gets its row height through its parent. Tests add lines,
// then read GetLines and GetScrollback, look at the output's own image after Redraw, or drain the
// SDL queue and pick out user events: 1001 asks for a repaint, 1002 carries a damaged rectangle.
class OutputTest : public guitest::ScreenTest {
protected:
    // The base set-up comes first because the root needs its m_control. The root has its font
    // before the output is built on it.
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
    // Tears down in reverse order of dependence: the root holds raw pointers to the output and the
    // font, and the surfaces use the control that the base class owns.
    void TearDown() override
    {
        output.reset();
        root.reset();
        font.reset();
        ScreenTest::TearDown();
    }
    // Keeps what this one AddLine call printed, replacing the text of the call before. GoogleTest
    // allows one stdout capture at a time, so a test that captures across several lines must call
    // output->AddLine directly.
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

// The rows a height holds at the test font: the bottom row's drawn line ends at the bottom edge,
// the rows above it are 10 pixels apart and lie wholly inside.
int RowsFor(const Font& f, int height)
{
    // The bottom row needs a full line height, each further row only the font size. For example,
    // with size 10 and a line height of 15, a height of 200 gives (200 - 15) / 10 + 1 = 19 rows,
    // with 5 pixels left over.
    return (height - f.GetLineHeight()) / f.GetSize() + 1;
}

TEST_F(OutputTest, TheFirstLineIsPaddedToTheLineCountAndDrawnAtTheBottom)
{
    Add("Hello");
    const int rows = RowsFor(*font, 200);
    // These fixed bounds do not come from RowsFor, so an error shared by RowsFor and the output
    // would still show up here.
    ASSERT_GE(rows, 18);
    EXPECT_LT(rows, 20) << "a 20th row would cut the descenders of the bottom one";
    EXPECT_EQ(output->GetMaxLines(), rows);
    std::vector<std::string> lines = output->GetLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(rows));
    for (int i = 0; i < rows - 1; ++i) {
        EXPECT_EQ(lines[i], "") << i;
    }
    EXPECT_EQ(lines[rows - 1], "Hello");
    output->Redraw();
    SDL_Surface* img = output->GetSDLSurface();
    // The pixel at (299, 0) is the background sample. The one short line starts at the left of the
    // bottom row, so the top right corner holds no text.
    SDL_Rect ink = guitest::InkBox(img, guitest::RawPixel(img, 299, 0), guitest::Whole(img));
    ASSERT_GT(ink.w, 0);
    // The last inked pixel row is y + h - 1. It must fall in the lowest line height of the image.
    EXPECT_GE(ink.y + ink.h - 1, 200 - font->GetLineHeight()) << "in the bottom row";
    EXPECT_LE(ink.x, 2) << "drawn at x = 0";
}

// Descenders of the bottom row are drawn whole: the ink of a line with g, y and p is as tall in
// the output as on an image with room to spare.
TEST_F(OutputTest, NoGlyphOfTheBottomRowIsCut)
{
    const std::string text = "bob says 'gyp'";
    // 47 and 31 are not multiples of the 10 pixel row distance, so the leftover pixels must end up
    // above the rows and not below them.
    for (int height : {200, 90, 47, 31}) {
        // The 400 pixel output is the reference for an uncut line. The two outputs overlap on the
        // root, which does no harm because each paints into its own image.
        Output tall(root.get(), 0, 0, 300, 400);
        Output shown(root.get(), 0, 0, 300, static_cast<short>(height));
        root->AddChild(&tall);
        root->AddChild(&shown);
        testing::internal::CaptureStdout();
        tall.AddLine(text);
        shown.AddLine(text);
        testing::internal::GetCapturedStdout();
        tall.Redraw();
        shown.Redraw();
        SDL_Surface* a = tall.GetSDLSurface();
        SDL_Surface* b = shown.GetSDLSurface();
        SDL_Rect free = guitest::InkBox(a, guitest::RawPixel(a, 299, 0), guitest::Whole(a));
        SDL_Rect bottom = guitest::InkBox(b, guitest::RawPixel(b, 299, 0), guitest::Whole(b));
        EXPECT_EQ(bottom.h, free.h) << height;
        // Together the two bounds let the ink end at most three pixels above the bottom edge and
        // not beyond it: for height 200, y + h may be 197 to 200.
        EXPECT_LT(bottom.y + bottom.h, height + 1) << height;
        EXPECT_GT(bottom.y + bottom.h, height - 4) << height << ": at the bottom";
        // Both outputs are locals that die at the end of this pass while the root lives on, so
        // they leave its child list first. Draining then drops the requests they posted.
        root->RemoveChild(&shown);
        root->RemoveChild(&tall);
        DrainEvents();
    }
}

TEST_F(OutputTest, TheScrollbackKeepsTheNewestThousandLines)
{
    for (int i = 0; i < 1200; ++i) {
        Add("line " + std::to_string(i));
    }
    std::vector<std::string> kept = output->GetScrollback();
    ASSERT_EQ(kept.size(), 1000u);
    EXPECT_EQ(kept.front(), "line 200");
    EXPECT_EQ(kept.back(), "line 1199");
    const int rows = output->GetMaxLines();
    std::vector<std::string> lines = output->GetLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        EXPECT_EQ(lines[i], "line " + std::to_string(1200 - rows + i));
    }
}

TEST_F(OutputTest, ScrollingBackAndForwardStopsAtTheOldestAndTheNewestLine)
{
    for (int i = 0; i < 50; ++i) {
        Add("line " + std::to_string(i));
    }
    const int rows = output->GetMaxLines();
    // Requests left over from adding the lines are dropped here, so the one counted below comes
    // from Scroll.
    DrainEvents();
    output->Scroll(10);
    EXPECT_EQ(output->GetScrollOffset(), 10);
    EXPECT_EQ(output->GetLines().back(), "line 39");
    EXPECT_EQ(UserEvents(DrainEvents(), 1001).size(), 1u) << "repainted";
    output->Scroll(1000);
    EXPECT_EQ(output->GetScrollOffset(), 50 - rows);
    EXPECT_EQ(output->GetLines().front(), "line 0") << "no further than the oldest line";
    output->Scroll(-3);
    EXPECT_EQ(output->GetLines().front(), "line 3");
    output->Scroll(-1000);
    EXPECT_EQ(output->GetScrollOffset(), 0);
    EXPECT_EQ(output->GetLines().back(), "line 49");
}

TEST_F(OutputTest, ANewLineMovesTheViewOnlyWhileItShowsTheNewestLine)
{
    for (int i = 0; i < 50; ++i) {
        Add("line " + std::to_string(i));
    }
    output->Scroll(5);
    const std::vector<std::string> before = output->GetLines();
    Add("new while scrolled back");
    EXPECT_EQ(output->GetLines(), before) << "the view stays on its lines";
    // To keep the same lines in view, the offset grows with the line added below them, from 5 to
    // 6. Scrolling by -6 then lands exactly on the newest line.
    EXPECT_EQ(output->GetScrollOffset(), 6);
    output->Scroll(-6);
    EXPECT_EQ(output->GetLines().back(), "new while scrolled back");
    Add("new at the newest");
    EXPECT_EQ(output->GetLines().back(), "new at the newest") << "the view follows";
    EXPECT_EQ(output->GetScrollOffset(), 0);
}

TEST_F(OutputTest, AViewAtTheOldestLineStaysThereWhileOldLinesAreDropped)
{
    // Exactly as many lines as the scrollback holds, so nothing has been dropped before the next
    // Add.
    for (int i = 0; i < 1000; ++i) {
        Add("line " + std::to_string(i));
    }
    output->Scroll(2000);
    EXPECT_EQ(output->GetLines().front(), "line 0");
    Add("line 1000");
    EXPECT_EQ(output->GetLines().front(), "line 1") << "line 0 is gone; the view shows the oldest kept";
}

TEST_F(OutputTest, ResizingChangesTheRowsAtOnce)
{
    for (int i = 0; i < 40; ++i) {
        Add("line " + std::to_string(i));
    }
    const int rows200 = output->GetMaxLines();
    output->SetHeight(300, true);
    const int rows300 = output->GetMaxLines();
    EXPECT_EQ(rows300, RowsFor(*font, 300));
    // 100 more pixels at 10 pixels a row give 10 more rows, whatever the line height is.
    EXPECT_EQ(rows300, rows200 + 10);
    std::vector<std::string> lines = output->GetLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(rows300));
    EXPECT_EQ(lines.front(), "line " + std::to_string(40 - rows300));
    EXPECT_EQ(lines.back(), "line 39");

    // Shrinking takes rows away at the top, so the newest line stays at the bottom.
    output->SetHeight(100, true);
    lines = output->GetLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(RowsFor(*font, 100)));
    EXPECT_EQ(lines.back(), "line 39");
}

TEST_F(OutputTest, TheOutputKeepsItsMarginsWhenItsParentIsResized)
{
    Surface box(root.get(), 0, 0, 310, 210);
    root->AddChild(&box);
    // Leaves a margin of 5 pixels on all four sides: 5 + 300 + 5 = 310 and 5 + 200 + 5 = 210.
    Output inner(&box, 5, 5, 300, 200);
    box.AddChild(&inner);
    // Both sizes are set with false and the image is then remade once by RecreateSurface, which
    // must also bring the inner output to 410 - 10 by 310 - 10.
    box.SetWidth(410, false);
    box.SetHeight(310, false);
    box.RecreateSurface();
    EXPECT_EQ(inner.GetWidth(), 400);
    EXPECT_EQ(inner.GetHeight(), 300);
    ASSERT_NE(inner.GetSDLSurface(), nullptr);
    EXPECT_EQ(inner.GetSDLSurface()->h, 300);
    box.SetHeight(20, true);
    EXPECT_EQ(inner.GetHeight(), 10);
    // The margins alone need 10 pixels, so the plain sum would be 5 - 10 = -5. The height is held
    // at 1 instead.
    box.SetHeight(5, true);
    EXPECT_EQ(inner.GetHeight(), 1) << "never below one pixel";
    box.RemoveChild(&inner);
    root->RemoveChild(&box);
}

TEST_F(OutputTest, AnEmptyLineTakesARow)
{
    Add("first");
    Add("");
    std::vector<std::string> lines = output->GetLines();
    const size_t rows = lines.size();
    EXPECT_EQ(lines[rows - 2], "first");
    EXPECT_EQ(lines[rows - 1], "");
    output->Redraw();
    SDL_Surface* img = output->GetSDLSurface();
    SDL_Rect ink = guitest::InkBox(img, guitest::RawPixel(img, 299, 0), guitest::Whole(img));
    // Rows lie 10 pixels apart while a line may be taller, so a descender of the upper row could
    // reach into this band. The word "first" has none, which leaves the band empty.
    EXPECT_LT(ink.y + ink.h - 1, 200 - font->GetLineHeight()) << "the first line moved up one row";
}

TEST_F(OutputTest, AddingALinePostsOneRepaintAndTheRectangleOfTheWidestLine)
{
    // The damage rectangle is in screen coordinates, so positions are worked out first. The Redraw
    // ends the dirty state a new surface starts in, and without it the first Add would not post
    // its repaint.
    root->UpdatePositions();
    output->Redraw();
    DrainEvents();
    Add("short");
    Add("a much longer line of text");
    auto events = DrainEvents();
    EXPECT_EQ(UserEvents(events, 1001).size(), 1u) << "one repaint until painted";
    auto damage = UserEvents(events, 1002);
    // The second line is wider than the area already asked for, so it posts a rectangle of its
    // own.
    ASSERT_EQ(damage.size(), 2u);
    SDL_Rect r = gui::UnpackRectWords(damage[1].user.data1, damage[1].user.data2);
    SDL_Rect widest;
    font->TextSize("a much longer line of text", &widest);
    // The rectangle covers the full height of 200 because a new line moves the rows above it too,
    // but it is only as wide as the widest line.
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
    // Narrower than the line before it, so the pending rectangle already covers it and no third
    // request follows.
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
    std::snprintf(expected, sizeof expected,
                  "InvalidateRectEv(20,30,%d,200)\nInvalidateRectEv(20,30,%d,200)\n", same.w, wider.w);
    EXPECT_EQ(printed, expected);
    // The paint shows every line added so far; the next line asks again.
    root->Redraw();
    EXPECT_EQ(output->GetLines().back(), "the same line");
    // Narrower than the widest line of the flood, yet it must post again: the paint also forgets
    // which width was already asked for.
    Add("after the paint");
    EXPECT_EQ(UserEvents(DrainEvents(), 1002).size(), 1u);
}

TEST_F(OutputTest, WithoutAFontOneRowShowsTheNewestLine)
{
    // With no parent there is no font to measure rows with, so the 100 pixel height counts for
    // nothing and one row remains. Both lines are still kept in the scrollback, and Redraw must
    // cope without a font.
    Output orphan(nullptr, 0, 0, 100, 100);
    orphan.AddLine("one");
    orphan.AddLine("two");
    EXPECT_EQ(orphan.GetLines(), std::vector<std::string>{"two"});
    EXPECT_EQ(orphan.GetScrollback(), (std::vector<std::string>{"one", "two"}));
    orphan.Redraw();
}

int Width(Font& f, const std::string& text)
{
    SDL_Rect extent;
    f.TextSize(text, &extent);
    return extent.w;
}

// Rows break after the last word that fits; the blanks at a break go; a word wider than the width
// breaks after the last character that fits; every row fits, and nothing else is lost.
TEST_F(OutputTest, LongLinesWrapAtWordsAndAWordWiderThanTheWidthAtCharacters)
{
    const int width = Width(*font, "the quick brown fox");
    struct Row {
        const char* name;
        std::string line;
        std::vector<std::string> rows;
    } rows[] = {
        {"fits", "the quick brown fox", {"the quick brown fox"}},
        {"two rows at a blank", "the quick brown fox jumps", {"the quick brown fox", "jumps"}},
        {"blanks at the break go", "the quick brown fox    jumps", {"the quick brown fox", "jumps"}},
        {"the failed-connect reason whole",
         "Connect to nosuchhost.invalid port 2056: the host name is not known",
         {"Connect to", "nosuchhost.invalid", "port 2056: the host", "name is not known"}},
        {"an empty line is one row", "", {""}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> got = Output::WrapLine(row.line, font.get(), width);
        EXPECT_EQ(got, row.rows) << row.name;
        for (const std::string& r : got) {
            EXPECT_LE(Width(*font, r), width) << row.name << ": " << r;
        }
    }
    // No blank in it: cut at characters, whole UTF-8 ones, and every row as full as it can be.
    const std::string word =
        "Gr\xC3\xBC\xC3\x9F" + std::string(60, 'x') + "\xE2\x82\xAC" + std::string(40, 'y');
    const std::vector<std::string> got = Output::WrapLine(word, font.get(), width);
    ASSERT_GT(got.size(), 1u);
    std::string joined;
    for (std::size_t i = 0; i < got.size(); ++i) {
        joined += got[i];
        EXPECT_LE(Width(*font, got[i]), width) << i;
        if (i + 1 < got.size()) {
            EXPECT_GT(Width(*font, got[i] + got[i + 1].substr(0, 1)), width) << i << ": one more would fit";
        }
    }
    EXPECT_EQ(joined, word) << "nothing lost, nothing split inside a character";
    EXPECT_EQ(Output::WrapLine("a b c", nullptr, width), std::vector<std::string>{"a b c"}) << "no font";
}

// The view counts rows: a wrapped line takes several, the newest at the bottom; a wider output
// wraps again.
TEST_F(OutputTest, WrappedRowsAreShownAndScrolledAsRows)
{
    const std::string reason = "Connect to nosuchhost.invalid port 2056: the host name is not known";
    output->SetWidth(static_cast<short>(Width(*font, "the quick brown fox")), true);
    for (int i = 0; i < 30; ++i) {
        Add("filler " + std::to_string(i));
    }
    Add("before");
    Add(reason);
    const std::vector<std::string> lines = output->GetLines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
              (std::vector<std::string>{"before", "Connect to", "nosuchhost.invalid", "port 2056: the host",
                                        "name is not known"}));
    EXPECT_EQ(output->GetScrollback().back(), reason) << "the line as added";
    output->Scroll(2);
    EXPECT_EQ(output->GetLines().back(), "nosuchhost.invalid") << "two rows back";
    output->Scroll(-2);
    output->SetWidth(1000, true);
    const std::vector<std::string> wide = output->GetRows();
    ASSERT_EQ(wide.size(), 32u) << "wrapped again, wider";
    EXPECT_EQ(wide.back(), reason);
}

// Scrolled back, new lines leave the view where it is and raise the marker; back at the newest
// row (the wheel, Page Down or the end) it goes.
TEST_F(OutputTest, NewLinesBelowAScrolledBackViewShowTheMarkerUntilTheViewIsBack)
{
    for (int i = 0; i < 100; ++i) {
        Add("line " + std::to_string(i));
    }
    const int rows = output->GetMaxLines();
    EXPECT_FALSE(output->HasNewLinesBelow());
    output->ScrollPages(1);
    EXPECT_EQ(output->GetScrollOffset(), rows - 1) << "a page keeps one row in view";
    const std::vector<std::string> before = output->GetLines();
    Add("arrived");
    EXPECT_TRUE(output->HasNewLinesBelow());
    EXPECT_EQ(output->GetLines(), before);

    root->Redraw();
    SDL_Surface* image = output->GetSDLSurface();
    const int markerWidth = Width(*font, Output::kNewLinesMarker);
    // The marker's pale yellow band at the bottom right, left of its text.
    EXPECT_EQ(guitest::PixelRgb(image, 300 - markerWidth - 6, 199), (guitest::Rgb{255, 236, 160}));

    output->ScrollPages(-1);
    EXPECT_EQ(output->GetScrollOffset(), 1) << "the arrived row is one more to go";
    EXPECT_TRUE(output->HasNewLinesBelow());
    output->ScrollPages(-1);
    EXPECT_FALSE(output->HasNewLinesBelow()) << "back at the newest row";
    EXPECT_EQ(output->GetLines().back(), "arrived");
    output->ScrollToEnd(true);
    EXPECT_EQ(output->GetLines().front(), "line 0");
    Add("more");
    EXPECT_TRUE(output->HasNewLinesBelow());
    output->Scroll(-1);
    EXPECT_TRUE(output->HasNewLinesBelow()) << "not yet at the newest row";
    output->ScrollToEnd(false);
    EXPECT_FALSE(output->HasNewLinesBelow());
    EXPECT_EQ(output->GetLines().back(), "more");
    root->Redraw();
    EXPECT_FALSE(guitest::PixelRgb(output->GetSDLSurface(), 300 - markerWidth - 6, 199) ==
                 (guitest::Rgb{255, 236, 160}))
        << "the marker is gone";
}

// A click on a row selects the whole line it belongs to, also one wrapped onto several rows; an
// empty row selects nothing. The selection is drawn on a pale blue band.
TEST_F(OutputTest, AClickOnARowSelectsItsWholeLine)
{
    output->SetWidth(static_cast<short>(Width(*font, "the quick brown fox")), true);
    root->UpdatePositions();
    Add("first line");
    Add("the quick brown fox jumps over the lazy dog");
    Add("last");
    const std::vector<std::string> rows = output->GetLines();
    const int count = static_cast<int>(rows.size());
    ASSERT_EQ(rows[count - 1], "last");
    ASSERT_EQ(rows[count - 3], "jumps over the lazy");
    // The rows stand on the bottom: the newest's drawn line ends at the bottom edge.
    auto rowY = [&](int fromBottom) {
        return static_cast<short>(output->GetScreenY() + 200 - font->GetLineHeight() -
                                  fromBottom * font->GetSize() + 2);
    };
    output->SelectLineAt(rowY(1));
    EXPECT_EQ(output->GetSelectedLine(), "the quick brown fox jumps over the lazy dog") << "its last row";
    output->SelectLineAt(rowY(3));
    EXPECT_EQ(output->GetSelectedLine(), "the quick brown fox jumps over the lazy dog") << "its first row";
    output->SelectLineAt(rowY(0));
    EXPECT_EQ(output->GetSelectedLine(), "last");
    root->Redraw();
    EXPECT_EQ(
        guitest::PixelRgb(output->GetSDLSurface(), output->GetWidth() - 2, 200 - font->GetLineHeight() + 2),
        (guitest::Rgb{204, 224, 255}));
    output->SelectLineAt(rowY(10));
    EXPECT_EQ(output->GetSelectedLine(), "") << "an empty row above the oldest line";
}

// A second thread adds lines while this one paints and reads the list: the list always holds
// exactly its line count, and its lines are consecutive.
TEST_F(OutputTest, LinesFromAnotherThreadNeverLeaveAHalfUpdatedList)
{
    // One line before the thread starts brings the list to its full padded length, so the size
    // check holds from the first pass on.
    Add("start");
    const size_t rows = static_cast<size_t>(output->GetMaxLines());
    const int kLines = 1500;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kLines; ++i) {
            // Calls AddLine directly: Add would redirect the stdout of the whole process and write
            // lastStdout from this thread.
            output->AddLine("line " + std::to_string(i));
        }
        done = true;
    });
    int checks = 0;
    // Errors are counted and checked after the join. A fatal assertion inside the loop would leave
    // the function with the thread still joinable, and its destructor would then end the program.
    int bad = 0;
    // At least ten passes run even when the writer finishes before the first check.
    while (!done || checks < 10) {
        root->Redraw();
        std::vector<std::string> lines = output->GetLines();
        if (lines.size() != rows) {
            ++bad;
        }
        if (checks % 4 == 0) {
            // Scrolls back by 2 on passes 0, 8, 16 and forward by 2 on passes 4, 12, 20, so reads
            // happen both at the newest line and away from it.
            output->Scroll(checks % 8 == 0 ? 2 : -2);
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
    output->Scroll(-kLines);
    std::vector<std::string> lines = output->GetLines();
    ASSERT_EQ(lines.size(), rows);
    EXPECT_EQ(lines.back(), "line " + std::to_string(kLines - 1));
    EXPECT_EQ(lines.front(), "line " + std::to_string(kLines - static_cast<int>(rows)));
    root->Redraw();
}

} // namespace
