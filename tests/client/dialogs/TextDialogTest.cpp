// TextDialog: its place and colours, the white area with the output inside its margin, log lines
// reaching the output (also while hidden, also from another thread), and the background after a
// resize.
#include "client/dialogs/TextDialog.h"

#include "tests/client/support/DialogTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using dialogtest::DialogTest;
using dialogtest::OneDialogTest;
using guitest::PixelRgb;
using guitest::Rgb;

namespace {

const Rgb kWhite{255, 255, 255};
const Rgb kBlack{0, 0, 0};

class TextDialogTest : public OneDialogTest<TextDialog> {
protected:
    // The number of pixels in the area whose colour is not the given one.
    static int Differing(SDL_Surface* image, SDL_Rect area, Rgb colour)
    {
        int n = 0;
        for (int y = area.y; y < area.y + area.h; ++y) {
            for (int x = area.x; x < area.x + area.w; ++x) {
                // The area has to lie inside the image, as nothing is clipped here.
                n += PixelRgb(image, x, y) == colour ? 0 : 1;
            }
        }
        return n;
    }
};

TEST_F(TextDialogTest, PlaceColoursAndOutput)
{
    TextDialog& d = *m_dialog;
    EXPECT_EQ(d.GetX(), 120);
    EXPECT_EQ(d.GetY(), 190);
    EXPECT_EQ(d.GetWidth(), 400);
    EXPECT_EQ(d.GetHeight(), 100);
    EXPECT_STREQ(d.GetName(), "TextDialog");
    EXPECT_TRUE(d.IsTranslucent());
    EXPECT_TRUE(d.IsDraggable());
    EXPECT_EQ(d.GetBgColor(), gui::Surface::WidgetRGB(255, 255, 255));
    EXPECT_EQ(d.GetFgColor(), gui::Surface::WidgetRGB(0, 0, 0)) << "not the window's red";
    EXPECT_EQ(d.GetBorder(), 2);
    EXPECT_EQ(d.GetBorderColor(), gui::Surface::WidgetRGB(0, 0, 0));

    gui::Output* out = d.GetOutput();
    // Exactly two children, the output first and the grip after it; the assertion guards the
    // indexing below.
    ASSERT_EQ(d.GetChildren().size(), 2u);
    EXPECT_EQ(d.GetChildren()[0], out);
    EXPECT_EQ(d.GetChildren()[1], d.GetGrip());
    EXPECT_EQ(out->GetParent(), &d);
    EXPECT_EQ(out->GetX(), 5);
    EXPECT_EQ(out->GetY(), 5);
    // The dialog's 400 by 100 less a margin of 5 on either side gives 390 by 90. The border of 2
    // is not subtracted.
    EXPECT_EQ(out->GetWidth(), 390);
    EXPECT_EQ(out->GetHeight(), 90);
    EXPECT_EQ(out->GetBorder(), 0);
    EXPECT_EQ(out->GetBgColor(), d.GetBgColor()) << "inherited";
    EXPECT_EQ(out->GetFgColor(), d.GetFgColor());
}

TEST_F(TextDialogTest, ANewDialogIsWhiteWithTheOutputInsideItsMargin)
{
    // Filled at construction, before any repaint.
    TextDialog fresh(m_root.get());
    SDL_Surface* before = fresh.GetSDLSurface();
    ASSERT_NE(before, nullptr);
    // The client area: 400 by 100 without the 2-pixel border on each side, so 396 by 96 starting
    // at (2, 2).
    EXPECT_EQ(Differing(before, guitest::R(2, 2, 396, 96), kWhite), 0);

    m_root->Redraw();
    SDL_Surface* image = m_dialog->GetSDLSurface();
    EXPECT_EQ(Differing(image, guitest::R(2, 2, 396, 96), kWhite), 0) << "white client area";
    // Two opposite corners, then a pixel in column 1, which shows that the border is two pixels
    // wide and not one.
    EXPECT_EQ(PixelRgb(image, 0, 0), kBlack) << "the border";
    EXPECT_EQ(PixelRgb(image, 399, 99), kBlack);
    EXPECT_EQ(PixelRgb(image, 1, 50), kBlack);
    SDL_Surface* out = m_dialog->GetOutput()->GetSDLSurface();
    EXPECT_EQ(Differing(out, guitest::Whole(out), kWhite), 0) << "an empty output is white too";
    // Dialog position, border and the output's own offset add up: 127 across, and 197 down.
    EXPECT_EQ(m_dialog->GetOutput()->GetScreenX(), 120 + 2 + 5);
    EXPECT_EQ(m_dialog->GetOutput()->GetScreenY(), 190 + 2 + 5);

    // The composite on a dark screen: white inside the frame (at the cache's opacity) and the
    // output's rows inside the 5-pixel margin.
    SDL_FillRect(Screen(), nullptr, SDL_MapRGB(Screen()->format, 0, 0, 0));
    m_root->SetTransparent(true);
    m_root->BlitTo(0, 0);
    // Screen point (130, 200) is (10, 10) in the dialog and (3, 3) in the output, so it passes
    // through both. Equal red and green mean the blend has no tint between them.
    Rgb inside = PixelRgb(Screen(), 120 + 10, 190 + 10);
    EXPECT_GT(inside.r, 150) << "white shows through at 192/255";
    EXPECT_EQ(inside.r, inside.g);
    EXPECT_EQ(PixelRgb(Screen(), 119, 189), kBlack) << "outside the dialog";
}

TEST_F(TextDialogTest, LogLinesAppearInTheOutputAlsoWhileHidden)
{
    m_dialog->AddLine("### first");
    // The second line arrives while the dialog is hidden and must be kept all the same.
    m_dialog->SetVisible(false);
    m_dialog->AddLine("bob says 'hello there'.");
    std::vector<std::string> lines = m_dialog->GetOutput()->GetLines();
    ASSERT_EQ(lines.size(), 5u) << "90 pixels hold five whole 15-point rows";
    // GetLines returns one string per visible row with the newest last. Two lines in five rows
    // therefore stand at 3 and 4, and the rows above them are empty.
    EXPECT_EQ(lines[3], "### first");
    EXPECT_EQ(lines[4], "bob says 'hello there'.");
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(lines[k], "") << k;
    }

    m_dialog->SetVisible(true);
    m_root->Redraw();
    SDL_Surface* out = m_dialog->GetOutput()->GetSDLSurface();
    // The top left corner lies in an empty row, so its raw value serves as the background that ink
    // is measured against.
    const Uint32 white = guitest::RawPixel(out, 0, 0);
    // The bottom 17 of the 90 pixel rows, y 73 to 89.
    SDL_Rect lastRow = guitest::InkBox(out, white, guitest::R(0, 73, 390, 17));
    EXPECT_GT(lastRow.w, 0) << "the newest line is drawn in the bottom row";
    EXPECT_LE(lastRow.y + lastRow.h, 90) << "its descenders inside the output";
    EXPECT_GE(lastRow.y + lastRow.h, 86) << "the q and the comma reach down to the bottom";
    // Stops at y 49, short of the two written rows, so any ink found here would be in the padding.
    // A width of 0 means none was found.
    SDL_Rect topRows = guitest::InkBox(out, white, guitest::R(0, 0, 390, 50));
    EXPECT_EQ(topRows.w, 0) << "the padding rows are empty";
    // Black ink: the darkest pixel of the last row is dark.
    int darkest = 255;
    for (int y = 75; y < 90; ++y) {
        for (int x = 0; x < 390; ++x) {
            darkest = std::min<int>(darkest, PixelRgb(out, x, y).r);
        }
    }
    EXPECT_LT(darkest, 64);
}

TEST_F(TextDialogTest, LinesFromAnotherThreadWhileTheDialogRepaints)
{
    // Atomic because the logging thread sets it while the painting loop reads it.
    std::atomic<bool> done{false};
    std::thread logger([&] {
        for (int k = 0; k < 200; ++k) {
            m_dialog->AddLine("line " + std::to_string(k));
        }
        done = true;
    });
    // Ends when the logger is finished or after 1000 passes, so a stalled logger can't keep it
    // going.
    for (int pass = 0; pass < 1000 && !done; ++pass) {
        // Marked dirty in every pass, so that painting goes on alongside the incoming lines.
        m_dialog->SetDirty(true, false);
        m_root->Redraw();
        guitest::DrainEvents();
    }
    // If the passes run out first, this waits for the rest. Only after the join are all 200 lines
    // certain to have been added.
    logger.join();
    std::vector<std::string> lines = m_dialog->GetOutput()->GetLines();
    ASSERT_EQ(lines.size(), 5u);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(lines[k], "line " + std::to_string(195 + k));
    }
}

TEST_F(TextDialogTest, TheBackgroundStaysWhiteAfterAResize)
{
    // Dragging the grip by (40, 50) takes the dialog from 400 by 100 to 440 by 150.
    DragGrip(m_dialog->GetGrip(), 40, 50);
    ASSERT_EQ(m_dialog->GetWidth(), 440);
    ASSERT_EQ(m_dialog->GetHeight(), 150);
    m_root->Redraw();
    SDL_Surface* image = m_dialog->GetSDLSurface();
    // The surface itself must have grown, not just the dialog's stored width, or the reads up to
    // column 439 would go past its edge.
    ASSERT_EQ(image->w, 440);
    EXPECT_EQ(Differing(image, guitest::R(2, 2, 436, 146), kWhite), 0);
    EXPECT_EQ(PixelRgb(image, 439, 149), kBlack) << "the border at the new corner";
}

// The output follows the dialog's grip: a taller dialog shows more rows, a wider one longer lines.
TEST_F(TextDialogTest, ResizingTheDialogResizesItsOutputAndShowsMoreLines)
{
    for (int k = 0; k < 40; ++k) {
        m_dialog->AddLine("line " + std::to_string(k));
    }
    gui::Output* output = m_dialog->GetOutput();
    // Taken before the drag, so the check below measures the gain in rows and does not fix the
    // total.
    const int before = output->GetMaxLines();
    DragGrip(m_dialog->GetGrip(), 100, 150);
    ASSERT_EQ(m_dialog->GetHeight(), 250);
    // The output grows by the full drag: 390 + 100 is 490, and 90 + 150 is 240.
    EXPECT_EQ(output->GetWidth(), 490);
    EXPECT_EQ(output->GetHeight(), 240);
    // 150 more pixels at 15 for each row make ten more rows.
    EXPECT_EQ(output->GetMaxLines(), before + 10);
    std::vector<std::string> lines = output->GetLines();
    EXPECT_EQ(lines.back(), "line 39");
    // With five rows before and fifteen now, the visible lines are 25 to 39. Lines that had
    // scrolled out of the small output must come back.
    EXPECT_EQ(lines.front(), "line " + std::to_string(40 - before - 10));
    m_root->Redraw();
    SDL_Surface* out = output->GetSDLSurface();
    // The background is sampled at the top right corner, which these short lines, written from the
    // left, don't reach.
    SDL_Rect ink = guitest::InkBox(out, guitest::RawPixel(out, 489, 0), guitest::Whole(out));
    EXPECT_LT(ink.y, 20) << "the top rows are drawn too";
}

// The wheel over the log scrolls it back and forth (SDL's wheel is buttons 4 and 5).
TEST_F(TextDialogTest, TheWheelOverTheOutputScrollsItBack)
{
    // Many more lines than the five visible rows, so there is something to scroll back to.
    for (int k = 0; k < 40; ++k) {
        m_dialog->AddLine("line " + std::to_string(k));
    }
    gui::Output* output = m_dialog->GetOutput();
    // The screen coordinates for the mouse events are read right after this, so the positions have
    // to be current.
    m_root->UpdatePositions();
    const int x = output->GetScreenX() + 50;
    const int y = output->GetScreenY() + 20;
    Send(dialogtest::MotionEvent(x, y));
    Send(dialogtest::ButtonEvent(true, SDL_BUTTON_WHEELUP, x, y));
    Send(dialogtest::ButtonEvent(false, SDL_BUTTON_WHEELUP, x, y));
    // A full press and release moves the view by one step only, so the release doesn't scroll
    // again.
    EXPECT_EQ(output->GetScrollOffset(), gui::Output::kWheelLines);
    EXPECT_EQ(output->GetLines().back(), "line 36");
    m_root->Redraw();
    EXPECT_GT(Differing(output->GetSDLSurface(), guitest::R(0, 0, 390, 90), kWhite), 0);
    // Over the dialog's margin the wheel scrolls its output as well.
    Send(dialogtest::MotionEvent(m_dialog->GetScreenX() + 3, m_dialog->GetScreenY() + 3));
    // 3 pixels into the dialog is outside the output, which starts after the border and margin at
    // 7.
    Send(dialogtest::ButtonEvent(true, SDL_BUTTON_WHEELUP, m_dialog->GetScreenX() + 3,
                                 m_dialog->GetScreenY() + 3));
    EXPECT_EQ(output->GetScrollOffset(), 2 * gui::Output::kWheelLines);
    Send(dialogtest::MotionEvent(x, y));
    // Three steps down against two steps up: the offset goes from 6 to 3 to 0 and has to stay
    // there, not turn negative.
    for (int k = 0; k < 3; ++k) {
        Send(dialogtest::ButtonEvent(true, SDL_BUTTON_WHEELDOWN, x, y));
    }
    EXPECT_EQ(output->GetScrollOffset(), 0);
    EXPECT_EQ(output->GetLines().back(), "line 39");
    EXPECT_TRUE(m_dialog->IsVisible());
    EXPECT_EQ(m_dialog->GetX(), 120) << "the wheel neither moves nor closes the dialog";
}

} // namespace
