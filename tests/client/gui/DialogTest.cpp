// gui::Dialog and gui::Hotspot: the grip's place, order and flags, resizing, closing by right click
// and the painted frame.
#include "client/gui/Dialog.h"
#include "client/gui/Button.h"
#include "client/gui/Hotspot.h"

#include "tests/client/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using gui::Dialog;
using gui::Surface;
using guitest::PixelRgb;
using guitest::Rgb;

namespace {

// Builds dialogs on a root that records instead of acting, then checks layout, event forwarding
// and pixels. Every test makes its dialog on the stack with the fixture's root as parent; the
// right click and painting tests also add it to the root's children, so that clicks and blits run
// through the real tree. What travels up from the dialog ends in the root's two lists, which a
// test reads afterwards. The root lives inside the base fixture's set-up and tear-down, because it
// is built on that fixture's control.
class Recorder : public Surface {
public:
    Recorder(gui::SDLControl* control) : Surface(control, 0, 0, 640, 480) {}
    // Keeps a copy, so the record does not depend on how long the sender's notification lives.
    void Notify(Notification* n) override { notes.push_back(*n); }
    void OnRightClick(short x, short y) override { rightClicks.push_back({x, y}); }
    std::vector<Notification> notes;
    std::vector<std::pair<short, short>> rightClicks;
};

class DialogTest : public guitest::ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        root = std::make_unique<Recorder>(m_control.get());
    }
    void TearDown() override
    {
        root.reset();
        ScreenTest::TearDown();
    }
    std::unique_ptr<Recorder> root;
};

TEST_F(DialogTest, ANewDialogHasOnlyItsGripInTheCorner)
{
    Dialog d(root.get(), 50, 40, 200, 100);
    // Stops the test here on a wrong count, since the next line subscripts the list.
    ASSERT_EQ(d.GetChildren().size(), 1u);
    Surface* grip = d.GetChildren()[0];
    EXPECT_EQ(grip, d.GetGrip());
    EXPECT_NE(dynamic_cast<gui::Hotspot*>(grip), nullptr);
    // The full size less the grip's own 16: 200 - 16 = 184 and 100 - 16 = 84. The dialog's border
    // of 2 is not subtracted.
    EXPECT_EQ(grip->GetX(), 184);
    EXPECT_EQ(grip->GetY(), 84);
    EXPECT_EQ(grip->GetWidth(), 16);
    EXPECT_EQ(grip->GetHeight(), 16);
    EXPECT_EQ(grip->GetBorder(), 0) << "set explicitly, not the dialog's 2";
    EXPECT_TRUE(grip->IsResizeGrip());
    EXPECT_TRUE(grip->IsAnchorRight());
    EXPECT_TRUE(grip->IsAnchorBottom());
    EXPECT_EQ(grip->GetParent(), &d);
    EXPECT_EQ(d.GetBorder(), 2);
    EXPECT_EQ(d.GetBgColor(), Surface::WidgetRGB(255, 255, 255));
    EXPECT_EQ(d.GetBorderColor(), Surface::WidgetRGB(0, 0, 0));
    EXPECT_EQ(grip->GetBorderColor(), Surface::WidgetRGB(0, 0, 0)) << "inherited";
}

TEST_F(DialogTest, ChildrenAddedLaterGoBeforeTheGrip)
{
    Dialog d(root.get(), 0, 0, 200, 100);
    Surface a(&d, 0, 0, 10, 10);
    Surface b(&d, 0, 0, 10, 10);
    d.AddChild(&a);
    d.AddChild(&b);
    EXPECT_EQ(d.GetChildren(), (std::vector<Surface*>{&a, &b, d.GetGrip()}));
    // b stands second in the list but has index 3, so the index is no subscript into
    // GetChildren().
    EXPECT_EQ(b.GetIndex(), 3) << "the index counts the grip";
}

TEST_F(DialogTest, ResizingMovesTheGripToTheNewCornerAndKeepsItLast)
{
    Dialog d(root.get(), 0, 0, 200, 100);
    Surface a(&d, 0, 0, 10, 10);
    d.AddChild(&a);
    d.SetWidth(260, false);
    d.SetHeight(130, false);
    // One call after both sizes are set; the grip then stands at 260 - 16 = 244 and 130 - 16 =
    // 114.
    d.RecreateSurface();
    EXPECT_EQ(d.GetGrip()->GetX(), 244);
    EXPECT_EQ(d.GetGrip()->GetY(), 114);
    EXPECT_EQ(d.GetChildren().back(), d.GetGrip());
    ASSERT_NE(d.GetSDLSurface(), nullptr);
    EXPECT_EQ(d.GetSDLSurface()->w, 260);
    EXPECT_EQ(d.GetSDLSurface()->h, 130);
}

// A right click on a dialog or its controls closes nothing: it goes on to the dialog's parent, at
// the same place.
TEST_F(DialogTest, RightClickOnADialogOrAButtonInsideGoesOnToTheParent)
{
    Dialog d(root.get(), 0, 0, 200, 100);
    root->AddChild(&d);
    gui::Button b(&d, 10, 10, 50, 20);
    d.AddChild(&b);
    // The button at (10, 10) hands on 15, 15 unchanged: no step on the way up converts to the
    // parent's coordinates.
    b.OnRightClick(15, 15);
    d.OnRightClick(150, 80);
    EXPECT_TRUE(root->notes.empty()) << "no close";
    EXPECT_EQ(root->rightClicks, (std::vector<std::pair<short, short>>{{15, 15}, {150, 80}}));
    EXPECT_TRUE(d.IsVisible());
}

TEST_F(DialogTest, PaintsAWhiteClientAreaInATwoPixelBlackFrame)
{
    Dialog d(root.get(), 0, 0, 200, 100);
    root->AddChild(&d);
    // The image has to be painted before its pixels are read. The frame takes columns 0, 1, 198
    // and 199, so 2 and 197 are the outermost white ones.
    d.Redraw();
    SDL_Surface* img = d.GetSDLSurface();
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    struct Row {
        int x, y;
        Rgb expected;
    } rows[] = {{0, 0, black},    {1, 1, black},    {2, 2, white},    {100, 1, black},  {100, 2, white},
                {198, 50, black}, {197, 50, white}, {199, 99, black}, {197, 97, white}, {1, 50, black}};
    for (const Row& row : rows) {
        EXPECT_EQ(PixelRgb(img, row.x, row.y), row.expected) << row.x << "," << row.y;
        EXPECT_EQ(guitest::PixelAlpha(img, row.x, row.y), 255) << row.x << "," << row.y;
    }
    // The grip paints nothing: its corner shows the dialog.
    SDL_FillRect(Screen(), nullptr, SDL_MapRGB(Screen()->format, 255, 0, 0));
    root->UpdatePositions();
    root->BlitTo(0, 0, nullptr);
    // With the border added the grip starts at (186, 86), so both points lie in its area, and
    // still the client colour and the frame show through.
    EXPECT_EQ(PixelRgb(Screen(), 192, 92), white);
    EXPECT_EQ(PixelRgb(Screen(), 199, 99), black);
}

} // namespace
