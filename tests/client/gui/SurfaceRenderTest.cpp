// gui::Surface rendering: dirty flag and its single request, painting, borders, both composites,
// transparency and the translucency cache, image formats, posted requests and notifications.
#include "client/gui/Button.h"
#include "client/gui/Dialog.h"
#include "client/gui/Font.h"
#include "client/gui/Surface.h"

#include "tests/client/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using gui::Surface;
using guitest::DrainEvents;
using guitest::PixelRgb;
using guitest::Rgb;
using guitest::UserEvents;

namespace {

// Fills its image with one colour and counts its paints.
class Filler : public Surface {
public:
    // The colour is packed once with WidgetRGB, because the fill goes into the widget's own image.
    // That image keeps its own pixel layout, which can differ from the screen's.
    Filler(Surface* parent, short x, short y, short w, short h, Uint8 r, Uint8 g, Uint8 b)
        : Surface(parent, x, y, w, h), m_colour(WidgetRGB(r, g, b))
    {
    }
    // The control overload makes a surface with no parent. The fixture uses it for the root.
    Filler(gui::SDLControl* control, short x, short y, short w, short h, Uint8 r, Uint8 g, Uint8 b)
        : Surface(control, x, y, w, h), m_colour(WidgetRGB(r, g, b))
    {
    }
    void Paint() override
    {
        // Counts calls rather than visible results, so a test can show that a surface was painted
        // although nothing of it reached the screen.
        ++paints;
        FillRect(m_surface, &m_all, m_colour);
    }
    int paints = 0;

private:
    Uint32 m_colour;
    // Larger than the surfaces made in these tests, so one rectangle fills an image of whatever
    // size the test picked. The part outside the image is cut off.
    SDL_Rect m_all = {0, 0, 10000, 10000};
};

// Keeps a copy of each notification it receives. Its Notify does not call the base version, so a
// notification stops here instead of going on to the next parent, and a test can read exactly what
// arrived at this level.
class Recorder : public Surface {
public:
    Recorder(Surface* parent, short x, short y, short w, short h) : Surface(parent, x, y, w, h) {}
    void Notify(Notification* n) override { notes.push_back(*n); }
    std::vector<Notification> notes;
};

// The root covers the whole 640x480 screen in blue. After ClearScreen(0, 0, 0) a blue pixel
// therefore means that the root was drawn there and nothing covered it, while a black one means
// that the composite did not touch it.
class SurfaceRender : public guitest::ScreenTest {
protected:
    void SetUp() override
    {
        // The base comes first because m_control, which the root is built on, is used on the next
        // line.
        ScreenTest::SetUp();
        root = std::make_unique<Filler>(m_control.get(), 0, 0, 640, 480, 0, 0, 255);
        // A new surface starts dirty. Painting it here and then emptying the queue gives every
        // test a clean root and no requests left over from the setup.
        root->Redraw();
        DrainEvents();
    }
    void TearDown() override
    {
        // The root was built on m_control, so it goes before the base takes the screen setup down.
        root.reset();
        ScreenTest::TearDown();
    }
    void ClearScreen(Uint8 r, Uint8 g, Uint8 b)
    {
        // The screen has its own pixel format, so the colour is mapped with that format and not
        // with WidgetRGB.
        SDL_FillRect(Screen(), nullptr, SDL_MapRGB(Screen()->format, r, g, b));
    }
    std::unique_ptr<Filler> root;
};

const Rgb kBlue{0, 0, 255};
const Rgb kRed{255, 0, 0};
const Rgb kGreen{0, 255, 0};
const Rgb kBlack{0, 0, 0};

TEST_F(SurfaceRender, MarkingDirtyTwicePostsOneRequestPerDirtyPeriod)
{
    Surface s(root.get(), 0, 0, 10, 10);
    root->AddChild(&s);
    s.Redraw(); // a new surface starts dirty; this clears it
    DrainEvents();
    // Three calls in a row ask for a repaint, but just the first turns a clean surface dirty. The
    // other two find the flag already set and post nothing, hence one event.
    s.SetDirty(true, true);
    s.SetDirty(true, true);
    s.SetText("text"); // also marks dirty with posting
    auto first = UserEvents(DrainEvents(), 1001);
    ASSERT_EQ(first.size(), 1u);
    // The event carries both the pointer and the id, the same pair that Surface::IsLive takes, so
    // a queued request can be checked against a surface destroyed in the meantime.
    EXPECT_EQ(first[0].user.data1, &s);
    EXPECT_EQ(guitest::Word(first[0].user.data2), s.GetId()) << "the id travels with the request";
    s.Redraw();
    EXPECT_FALSE(s.IsDirty());
    s.SetDirty(true, true);
    EXPECT_EQ(UserEvents(DrainEvents(), 1001).size(), 1u) << "a new dirty period posts again";
    // Clearing the flag first makes the next call a real change from clean to dirty. With posting
    // off, that change must still set the flag but leave the queue empty.
    s.SetDirty(false, true);
    s.SetDirty(true, false);
    EXPECT_TRUE(s.IsDirty());
    EXPECT_TRUE(UserEvents(DrainEvents(), 1001).empty()) << "clearing or not posting never posts";
}

TEST_F(SurfaceRender, HiddenSurfacesArePaintedButNotComposited)
{
    Filler parent(root.get(), 10, 10, 50, 50, 255, 0, 0);
    // Relative to its parent, so on screen it covers 15 to 24 in both directions.
    Filler child(&parent, 5, 5, 10, 10, 0, 255, 0);
    root->AddChild(&parent);
    parent.AddChild(&child);
    // Works out the screen positions from the relative ones. It has to run after the children are
    // added and before a composite or a pixel check relies on them.
    root->UpdatePositions();
    parent.SetVisible(false);
    root->Redraw();
    // Hiding has no effect on painting: one Redraw of the root reaches the hidden parent and also
    // its child.
    EXPECT_EQ(parent.paints, 1);
    EXPECT_EQ(child.paints, 1);

    ClearScreen(0, 0, 0);
    root->BlitTo(0, 0, nullptr);
    // (12, 12) lies in the parent but outside the child, and (16, 16) lies in the child. Both show
    // the root, so hiding a surface hides its subtree too, although the child itself is still
    // marked visible.
    EXPECT_EQ(PixelRgb(Screen(), 12, 12), kBlue);
    EXPECT_EQ(PixelRgb(Screen(), 16, 16), kBlue);
    ClearScreen(0, 0, 0);
    SDL_Rect all = guitest::R(0, 0, 640, 480);
    root->BlitRect(&all, nullptr);
    EXPECT_EQ(PixelRgb(Screen(), 16, 16), kBlue);

    parent.SetVisible(true);
    // There is no Redraw between showing the parent and this composite. The images painted while
    // it was hidden are used as they are.
    root->BlitTo(0, 0, nullptr);
    EXPECT_EQ(PixelRgb(Screen(), 12, 12), kRed);
    EXPECT_EQ(PixelRgb(Screen(), 16, 16), kGreen);
}

TEST_F(SurfaceRender, BlitRectDrawsOnlyInsideTheAreaAndSkipsSubtreesItMisses)
{
    Filler dialog(root.get(), 100, 100, 50, 50, 255, 0, 0);
    Filler stickingOut(&dialog, 60, 0, 20, 20, 0, 255, 0); // at screen 160..180, outside the dialog
    root->AddChild(&dialog);
    dialog.AddChild(&stickingOut);
    root->UpdatePositions();
    root->Redraw();
    ClearScreen(0, 0, 0);
    // The area spans x 155 to 194 and the dialog ends at 149, so they do not meet. The child at
    // 160 to 179 does meet it, which is what makes the skipped subtree visible in the result.
    SDL_Rect area = guitest::R(155, 100, 40, 40); // misses the dialog, covers its child
    root->BlitRect(&area, nullptr);
    EXPECT_EQ(PixelRgb(Screen(), 170, 110), kBlue) << "the dialog's child is skipped with it";
    EXPECT_EQ(PixelRgb(Screen(), 156, 101), kBlue);
    EXPECT_EQ(PixelRgb(Screen(), 154, 101), kBlack) << "outside the area nothing is drawn";

    ClearScreen(0, 0, 0);
    // This area spans x 140 to 199 and y 90 to 109, so it touches the dialog's last ten columns.
    // That is enough for the children to be visited, and the child is then drawn outside its
    // parent's rectangle: parents do not clip children here.
    SDL_Rect partial = guitest::R(140, 90, 60, 20);
    root->BlitRect(&partial, nullptr);
    EXPECT_EQ(PixelRgb(Screen(), 145, 105), kRed);
    EXPECT_EQ(PixelRgb(Screen(), 165, 105), kGreen);
    // The area's last row is 90 + 20 - 1 = 109, so row 111 stays black even though the dialog
    // reaches down to 149.
    EXPECT_EQ(PixelRgb(Screen(), 145, 111), kBlack) << "below the area";
    EXPECT_EQ(PixelRgb(Screen(), 139, 105), kBlack) << "left of the area";
}

TEST_F(SurfaceRender, TransparentSurfacesCompositeOnlyTheirChildren)
{
    Filler panel(root.get(), 10, 10, 50, 50, 255, 0, 0);
    Filler child(&panel, 0, 0, 10, 10, 0, 255, 0);
    root->AddChild(&panel);
    panel.AddChild(&child);
    root->UpdatePositions();
    root->Redraw();
    // Set after Redraw, so the panel's red image exists already and has to be left out by the
    // composite itself.
    panel.SetTransparent(true);
    ClearScreen(0, 0, 0);
    root->BlitTo(0, 0, nullptr);
    // (30, 30) is in the panel but outside its child, so the root shows through. (12, 12) is in
    // the child, which is drawn although its parent is not.
    EXPECT_EQ(PixelRgb(Screen(), 30, 30), kBlue);
    EXPECT_EQ(PixelRgb(Screen(), 12, 12), kGreen);
    ClearScreen(0, 0, 0);
    SDL_Rect all = guitest::R(0, 0, 640, 480);
    root->BlitRect(&all, nullptr);
    EXPECT_EQ(PixelRgb(Screen(), 30, 30), kBlue);
    EXPECT_EQ(PixelRgb(Screen(), 12, 12), kGreen);
}

// The cache holds the surface and its children and is drawn at 192/255 over what lies below.
TEST_F(SurfaceRender, TranslucentSurfacesCompositeTheirCacheAt192)
{
    Filler window(root.get(), 10, 10, 100, 50, 255, 255, 255);
    Filler child(&window, 50, 0, 20, 20, 255, 0, 0);
    root->AddChild(&window);
    window.AddChild(&child);
    // Gives the window a second image next to its own. The cache uses the screen's depth, and
    // Redraw must fill it before a composite can draw from it.
    window.EnableTranslucency();
    ASSERT_NE(window.GetCacheSurface(), nullptr);
    EXPECT_EQ(window.GetCacheSurface()->format->BitsPerPixel, Screen()->format->BitsPerPixel);
    root->UpdatePositions();
    root->Redraw();

    // The cache: the window at the origin, its child at (50, 0).
    EXPECT_EQ(PixelRgb(window.GetCacheSurface(), 5, 30), (Rgb{255, 255, 255}));
    // Cache coordinates start at the window's corner, not the screen's. The child covers x 50 to
    // 69 there, so (55, 5) is inside it.
    EXPECT_EQ(PixelRgb(window.GetCacheSurface(), 55, 5), kRed);

    // Both composites must give the same blend, so the checks are shared and the pass number tells
    // which one failed.
    for (int pass = 0; pass < 2; ++pass) {
        ClearScreen(0, 0, 0);
        if (pass == 0) {
            root->BlitTo(0, 0, nullptr);
        } else {
            SDL_Rect all = guitest::R(0, 0, 640, 480);
            root->BlitRect(&all, nullptr);
        }
        // Screen (15, 40) is cache (5, 30) and screen (65, 15) is cache (55, 5), since the window
        // sits at (10, 10).
        Rgb white = PixelRgb(Screen(), 15, 40);
        Rgb red = PixelRgb(Screen(), 65, 15);
        // 255 * 192 / 255 over blue: about 192 in red and green, blue stays 255.
        EXPECT_NEAR(white.r, 192, 2) << "pass " << pass;
        EXPECT_NEAR(white.g, 192, 2) << "pass " << pass;
        EXPECT_EQ(white.b, 255) << "pass " << pass;
        // Red over blue: 255 * 192 / 255 = 192 of the cache's red, and 255 * 63 / 255 = 63 of the
        // blue below. The tolerance of 2 leaves room for rounding in the blend.
        EXPECT_NEAR(red.r, 192, 2) << "pass " << pass;
        EXPECT_EQ(red.g, 0) << "pass " << pass;
        EXPECT_NEAR(red.b, 63, 2) << "pass " << pass;
        EXPECT_EQ(PixelRgb(Screen(), 200, 200), kBlue);
    }
}

TEST_F(SurfaceRender, RepaintingAChildRefreshesTheTranslucentAncestorsCache)
{
    Filler window(root.get(), 0, 0, 100, 50, 255, 255, 255);
    // A plain surface between the translucent window and the leaf, so the refresh has to get past
    // an ancestor that has no cache.
    Surface panel(&window, 0, 0, 60, 40);
    Filler leaf(&panel, 0, 0, 10, 10, 255, 0, 0);
    root->AddChild(&window);
    window.AddChild(&panel);
    panel.AddChild(&leaf);
    window.EnableTranslucency();
    root->UpdatePositions();
    root->Redraw();
    EXPECT_EQ(PixelRgb(window.GetCacheSurface(), 5, 5), kRed);
    // The cache is not cleared before rendering: paint the leaf green and it must show.
    Filler replacement(&panel, 0, 0, 10, 10, 0, 255, 0);
    // Same rectangle as the red leaf but added later, so it is drawn on top. A cache left as it
    // was would still show red at (5, 5).
    panel.AddChild(&replacement);
    root->Redraw();
    EXPECT_EQ(PixelRgb(window.GetCacheSurface(), 5, 5), kGreen);
}

TEST_F(SurfaceRender, RenderTranslucentDrawsEvenWhileHidden)
{
    Filler window(root.get(), 30, 30, 40, 40, 0, 255, 0);
    root->AddChild(&window);
    window.EnableTranslucency();
    window.SetVisible(false);
    // The cache is filled as part of Redraw, so a hidden window has current content as soon as it
    // is shown.
    window.Redraw();
    EXPECT_EQ(PixelRgb(window.GetCacheSurface(), 1, 1), kGreen);
}

TEST_F(SurfaceRender, RecreatingATranslucentSurfaceRemakesItsCacheAtTheNewSize)
{
    Filler window(root.get(), 0, 0, 40, 40, 0, 255, 0);
    root->AddChild(&window);
    window.EnableTranslucency();
    // With false the new width is stored but the images stay at 40. RecreateSurface then makes
    // both the image and the cache from the new size.
    window.SetWidth(90, false);
    window.RecreateSurface();
    ASSERT_NE(window.GetCacheSurface(), nullptr);
    EXPECT_EQ(window.GetCacheSurface()->w, 90);
    EXPECT_TRUE(window.IsTranslucent());
}

TEST_F(SurfaceRender, SurfacesPastTheRightEdgeAndAtNegativePositionsAreClipped)
{
    // Starts at 620 and is 100 wide, so columns 620 to 639 are on the screen and the other 80 are
    // cut off.
    Filler right(root.get(), 620, 10, 100, 10, 255, 0, 0);
    // Starts at -5 and is 10 wide, so its last five columns land on 0 to 4. Column 5 already
    // belongs to the root, as the last check shows.
    Filler left(root.get(), -5, 30, 10, 10, 0, 255, 0);
    root->AddChild(&right);
    root->AddChild(&left);
    root->UpdatePositions();
    root->Redraw();
    ClearScreen(0, 0, 0);
    root->BlitTo(0, 0, nullptr);
    EXPECT_EQ(PixelRgb(Screen(), 639, 15), kRed);
    EXPECT_EQ(PixelRgb(Screen(), 0, 35), kGreen);
    EXPECT_EQ(PixelRgb(Screen(), 5, 35), kBlue);
}

TEST_F(SurfaceRender, BordersAreDrawnAfterPaintingWithTheInheritedColour)
{
    Filler panel(root.get(), 0, 0, 20, 10, 255, 255, 255);
    root->AddChild(&panel);
    // Set on the root while the panel has no border colour of its own, so the panel must find it
    // through its parent.
    root->SetBorderColor(Surface::WidgetRGB(255, 0, 0));
    panel.SetBorder(2);
    // Paint fills the whole image white, so the border has to be drawn afterwards or the fill
    // would cover it.
    panel.Redraw();
    SDL_Surface* img = panel.GetSDLSurface();
    EXPECT_EQ(PixelRgb(img, 0, 0), kRed);
    EXPECT_EQ(PixelRgb(img, 1, 5), kRed);
    EXPECT_EQ(PixelRgb(img, 18, 5), kRed);
    EXPECT_EQ(PixelRgb(img, 10, 9), kRed);
    // With a border of 2 on a 20x10 image the inside runs from (2, 2) to (17, 7). These two checks
    // are its opposite corners, so a border one pixel too thick would fail here.
    EXPECT_EQ(PixelRgb(img, 2, 2), (Rgb{255, 255, 255}));
    EXPECT_EQ(PixelRgb(img, 17, 7), (Rgb{255, 255, 255}));
}

TEST_F(SurfaceRender, ImageFormatsAreReportedOnStandardOutput)
{
    testing::internal::CaptureStdout();
    // The constructor makes the image, so the report is printed here and the capture has to be
    // started first.
    Surface widget(root.get(), 0, 0, 4, 4);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "CreateSDLSurface() depth = 32\n rmask = 000000ff\n gmask = 0000ff00\n"
                   " bmask = 00ff0000\n amask = ff000000\n");
    testing::internal::CaptureStdout();
    // The argument false asks for the screen's format instead of the widget's. The caller owns the
    // result and frees it below.
    SDL_Surface* cache = widget.CreateSDLSurface(false);
    out = testing::internal::GetCapturedStdout();
    char expected[256];
    const SDL_PixelFormat* f = Screen()->format;
    // The expected text is built from the live screen format, because its depth and masks depend
    // on the video mode. The widget masks above are fixed and can be written out.
    std::snprintf(
        expected, sizeof expected,
        "CreateSDLSurface() depth = %d\n rmask = %08x\n gmask = %08x\n bmask = %08x\n amask = %08x\n",
        m_control->GetBpp(), f->Rmask, f->Gmask, f->Bmask, f->Amask);
    EXPECT_EQ(out, expected);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->format->Rmask, f->Rmask);
    SDL_FreeSurface(cache);
}

TEST_F(SurfaceRender, ScreenFormatWithoutAScreenFailsWithTheReport)
{
    // The cast chooses the overload, since a bare nullptr would fit both the control and the
    // parent constructor. Without a parent there is no control, and so no screen to take a format
    // from.
    Surface orphan(static_cast<Surface*>(nullptr), 0, 0, 4, 4);
    ASSERT_NE(orphan.GetSDLSurface(), nullptr) << "the widget format needs no screen";
    testing::internal::CaptureStderr();
    SDL_Surface* cache = orphan.CreateSDLSurface(false);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cache, nullptr);
    // rfind with position 0 tests for a prefix. The text after it is printed on failure but not
    // compared.
    EXPECT_EQ(err.rfind("CreateRGBSurface failed: ", 0), 0u) << err;
    // The cache cannot be made here either, so the next two calls run without a cache and without
    // a screen. There is no check after them: getting to the end of the test is the result.
    orphan.EnableTranslucency();
    orphan.RenderTranslucent();
    orphan.BlitTo(0, 0, nullptr); // no screen to draw on: nothing
}

TEST_F(SurfaceRender, RectangleRequestsCarryThePackedRectangle)
{
    Surface s(root.get(), 0, 0, 1, 1);
    s.InvalidateRectEv(guitest::R(10, 20, 30, 40));
    s.OverlayRectEv(guitest::R(-3, -2, 5, 6));
    s.ClearOverlayEv();
    // Draining empties the queue, so the events are taken once and then filtered by code three
    // times.
    auto events = DrainEvents();
    auto damage = UserEvents(events, 1002);
    ASSERT_EQ(damage.size(), 1u);
    // x and y share one word, x in the upper half: 10 * 65536 + 20 = 655380. Width and height
    // share the other: 30 * 65536 + 40 = 1966120.
    EXPECT_EQ(guitest::Word(damage[0].user.data1), 655380);
    EXPECT_EQ(guitest::Word(damage[0].user.data2), 1966120);
    auto outline = UserEvents(events, 1004);
    ASSERT_EQ(outline.size(), 1u);
    // The halves are added, not joined bit by bit. For -3 and -2 the sum is -196610, or fffcfffe,
    // whose upper half reads -4 because the negative y borrows from it. Unpacking has to allow for
    // that.
    EXPECT_EQ(guitest::Word(outline[0].user.data1), -3 * 65536 - 2);
    EXPECT_EQ(guitest::Word(outline[0].user.data2), 5 * 65536 + 6);
    EXPECT_EQ(UserEvents(events, 1005).size(), 1u);
}

TEST_F(SurfaceRender, ActivationPostsTheCommandOnlyWhenThereIsOneAndAlwaysNotifies)
{
    Recorder parent(root.get(), 0, 0, 50, 50);
    Surface child(&parent, 0, 0, 10, 10);
    Surface other(&parent, 0, 0, 10, 10);
    // Added before child so that child gets index 2, which tells a real index in the notification
    // from a first or default one.
    parent.AddChild(&other);
    parent.AddChild(&child);
    // No command has been set yet, so no event 1006 may be posted, but the parent is still
    // notified.
    child.OnActivate();
    EXPECT_TRUE(UserEvents(DrainEvents(), 1006).empty());
    ASSERT_EQ(parent.notes.size(), 1u);
    EXPECT_EQ(parent.notes[0].type, NotifyActivate);
    EXPECT_EQ(parent.notes[0].id, child.GetId());
    EXPECT_EQ(parent.notes[0].index, 2);
    EXPECT_EQ(parent.notes[0].sender, &child);

    // Now the same call does both: it posts one event with the sender and the command number, and
    // it notifies the parent a second time.
    child.SetCommand(7);
    child.OnActivate();
    auto commands = UserEvents(DrainEvents(), 1006);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].user.data1, &child);
    EXPECT_EQ(guitest::Word(commands[0].user.data2), 7);
    EXPECT_EQ(parent.notes.size(), 2u);

    child.OnClose();
    ASSERT_EQ(parent.notes.size(), 3u);
    EXPECT_EQ(parent.notes[2].type, NotifyClose);
    root->OnActivate(); // no parent: nothing to notify
}

TEST_F(SurfaceRender, NotificationsTravelUpRewrittenByEachPlainSurface)
{
    Recorder top(root.get(), 0, 0, 50, 50);
    Surface middle(&top, 0, 0, 20, 20);
    Surface leaf(&middle, 0, 0, 10, 10);
    top.AddChild(&middle);
    middle.AddChild(&leaf);
    // Filled in by hand as if the leaf had sent it, so that everything but the type differs from
    // what middle should pass on.
    Notification n = {NotifyEnter, leaf.GetId(), leaf.GetIndex(), &leaf};
    middle.Notify(&n);
    ASSERT_EQ(top.notes.size(), 1u);
    EXPECT_EQ(top.notes[0].type, NotifyEnter);
    // middle puts its own id and pointer in place of the leaf's and keeps the type. A parent thus
    // sees its direct child as the sender, however deep the event began.
    EXPECT_EQ(top.notes[0].sender, &middle);
    EXPECT_EQ(top.notes[0].id, middle.GetId());
    root->Notify(&n); // no parent: dropped
}

// Surfaces whose image could not be made (here: zero and negative sizes) paint, border, blit and
// take alpha without touching the missing image.
TEST_F(SurfaceRender, SurfacesWithoutAnImageAreNeverDrawnOn)
{
    gui::Dialog empty(root.get(), 10, 10, 0, 0);
    gui::Button negative(root.get(), 10, 10, -5, -5);
    // One zero side is enough to leave a surface without an image, even with a height of 10.
    Filler zero(root.get(), 0, 0, 0, 10, 255, 0, 0);
    root->AddChild(&empty);
    root->AddChild(&negative);
    root->AddChild(&zero);
    EXPECT_EQ(empty.GetSDLSurface(), nullptr);
    EXPECT_EQ(negative.GetSDLSurface(), nullptr);
    // A button holds a second image for its pressed state, and that one must be missing as well.
    EXPECT_EQ(negative.GetPressedImage(), nullptr);
    zero.SetAlpha(100, true);
    zero.EnableTranslucency();
    root->UpdatePositions();
    root->Redraw();
    // Marks the button dirty again, so the next Redraw also takes the inverted path without an
    // image.
    negative.SetInverted(true);
    negative.Redraw();
    root->BlitTo(0, 0, nullptr);
    SDL_Rect all = guitest::R(0, 0, 640, 480);
    root->BlitRect(&all, nullptr);
    empty.RecreateSurface();
    // (12, 12) lies just inside the corner where the dialog and the button were placed, so blue
    // shows that neither left a mark.
    EXPECT_EQ(PixelRgb(Screen(), 12, 12), kBlue);
}

} // namespace

// The setter rule: compare, return early if unchanged, assign, invalidate what changed. A setter of
// something drawn marks the surface dirty and posts one request; one of an inherited property marks
// the descendants dirty too; the others never touch the dirty flag.
struct SetterRow {
    const char* name;
    std::function<void(Surface&)> set; // to a value other than the default, the same each call
    bool drawn;
    // Rows with this set expect the child to become dirty too, yet still one request in total: the
    // child's own change posts nothing.
    bool inherited;
};

TEST_F(SurfaceRender, SettersReturnEarlyWhenUnchangedAndInvalidateWhatTheyChange)
{
    // Declared outside the loop because the surfaces keep using it through a pointer, so it has to
    // outlive them.
    Font font(kFontFile, 12);
    const SetterRow rows[] = {
        {"text", [](Surface& s) { s.SetText("a"); }, true, false},
        {"inverted", [](Surface& s) { s.SetInverted(true); }, true, false},
        {"transparent", [](Surface& s) { s.SetTransparent(true); }, true, false},
        {"visible", [](Surface& s) { s.SetVisible(false); }, true, false},
        {"background", [](Surface& s) { s.SetBgColor(7); }, true, true},
        {"foreground", [](Surface& s) { s.SetFgColor(7); }, true, true},
        {"font", [&font](Surface& s) { s.SetFont(&font); }, true, true},
        {"border", [](Surface& s) { s.SetBorder(2); }, true, true},
        {"border colour", [](Surface& s) { s.SetBorderColor(7); }, true, true},
        {"x", [](Surface& s) { s.SetX(3); }, false, false},
        {"y", [](Surface& s) { s.SetY(3); }, false, false},
        {"name", [](Surface& s) { s.SetName("n"); }, false, false},
        {"command", [](Surface& s) { s.SetCommand(4); }, false, false},
        {"draggable", [](Surface& s) { s.SetDraggable(true); }, false, false},
        {"anchor right", [](Surface& s) { s.SetAnchorRight(true); }, false, false},
    };
    for (const SetterRow& row : rows) {
        // A fresh surface for each row, so that the properties start at their defaults and the
        // first call is a real change.
        Surface s(root.get(), 0, 0, 20, 20);
        Surface child(&s, 0, 0, 10, 10);
        s.AddChild(&child);
        root->AddChild(&s);
        // Clears the initial dirty flag of both s and its child. Otherwise a setter that marks
        // nothing would still look as if it did.
        s.Redraw();
        DrainEvents();
        row.set(s);
        EXPECT_EQ(s.IsDirty(), row.drawn) << row.name;
        EXPECT_EQ(child.IsDirty(), row.inherited) << row.name << ": the child";
        EXPECT_EQ(UserEvents(DrainEvents(), 1001).size(), row.drawn ? 1u : 0u) << row.name;
        // Second round: with the flags cleared and the queue empty, the same value is set again,
        // and an early return must leave both as they are. In the "visible" row this also relies
        // on hidden surfaces still being redrawn.
        s.Redraw();
        DrainEvents();
        row.set(s);
        EXPECT_FALSE(s.IsDirty()) << row.name << ": unchanged";
        EXPECT_FALSE(child.IsDirty()) << row.name << ": unchanged, the child";
        EXPECT_TRUE(UserEvents(DrainEvents(), 1001).empty()) << row.name << ": unchanged posts nothing";
        // s lives on the stack and the root outlives it, so it is taken out of the root's list
        // before the next row.
        root->RemoveChild(&s);
    }
}
