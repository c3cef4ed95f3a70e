// gui::GuiEvent's loop and repaint: ending on SDL_QUIT (also with no root), one composite and one
// update per pass, the bounding box kept inside the screen, outlines drawn once, the user events
// and their packed rectangles, and requests naming destroyed surfaces.
#include "client/gui/GuiEvent.h"

#include "client/gui/Surface.h"
#include "tests/client/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

using gui::GuiEvent;
using gui::Surface;
using guitest::PixelRgb;
using guitest::R;
using guitest::RectText;
using guitest::Rgb;
using guitest::SameRect;

namespace {

// Puts events on SDL's queue, lets the loop take them off, and reads the outcome from its damage
// and outline lists, its update count and the screen's pixels. The fixture's root fills itself
// blue, so a blue pixel on a screen blackened beforehand shows where compositing took place. Tests
// use PollOnce when the repaint matters and DispatchQueued when the lists must survive for
// inspection. Where EventLoop is called, a quit is arranged first, because the call returns only
// after one.
class Filler : public Surface {
public:
    Filler(gui::SDLControl* control, Uint8 r, Uint8 g, Uint8 b)
        : Surface(control, 0, 0, 640, 480), m_colour(WidgetRGB(r, g, b))
    {
    }
    Filler(Surface* parent, short x, short y, short w, short h, Uint8 r, Uint8 g, Uint8 b)
        : Surface(parent, x, y, w, h), m_colour(WidgetRGB(r, g, b))
    {
    }
    void Paint() override
    {
        ++paints;
        // Larger than the surfaces built here, so the same call fills the whole image whatever its
        // size.
        SDL_Rect all = {0, 0, 10000, 10000};
        FillRect(m_surface, &all, m_colour);
    }
    // Lets a test tell a real repaint of the surface from a composite of its existing image.
    int paints = 0;

private:
    Uint32 m_colour;
};

// Records the user-event codes it is given.
class RecordingLoop : public GuiEvent {
public:
    void HandleUserEvent(const SDL_Event* event) override
    {
        // Recorded before the base class acts, so requests it drops or does not know still show up
        // in the list.
        codes.push_back(event->user.code);
        GuiEvent::HandleUserEvent(event);
    }
    std::vector<int> codes;
};

// SDL copies the event into its queue, so the local may go away, but data1 and data2 stay plain
// pointers: what they point to is not kept alive. A failing ASSERT leaves this helper, not the
// test that called it.
void Push(int code, void* data1 = nullptr, void* data2 = nullptr)
{
    SDL_Event e;
    e.type = SDL_USEREVENT;
    e.user.type = SDL_USEREVENT;
    e.user.code = code;
    e.user.data1 = data1;
    e.user.data2 = data2;
    ASSERT_EQ(SDL_PushEvent(&e), 0);
}

// The rectangle travels inside the two pointer values themselves, so nothing is allocated and
// nothing has to be freed by the receiver.
void PushRect(int code, const SDL_Rect& r)
{
    void* a = nullptr;
    void* b = nullptr;
    gui::PackRect(r, &a, &b);
    Push(code, a, b);
}

void PushQuit()
{
    SDL_Event e;
    e.type = SDL_QUIT;
    e.quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&e), 0);
}

class Loop : public guitest::ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        root = std::make_unique<Filler>(m_control.get(), 0, 0, 255);
        loop.SetRoot(root.get());
        loop.SetControl(m_control.get());
    }
    void TearDown() override
    {
        // The loop is a member and outlives the root, so its pointer is cleared before the root is
        // destroyed.
        loop.SetRoot(nullptr);
        root.reset();
        ScreenTest::TearDown();
    }
    // Paints the screen behind the loop's back, giving later pixel checks a known background.
    void Fill(Uint8 r, Uint8 g, Uint8 b)
    {
        SDL_FillRect(Screen(), nullptr, SDL_MapRGB(Screen()->format, r, g, b));
    }
    // Dispatches what is queued without repainting.
    void DispatchQueued()
    {
        // The queue is drained once, before the first dispatch; events that the handlers post stay
        // queued for a later call.
        for (const SDL_Event& e : guitest::DrainEvents()) {
            loop.DispatchEvent(&e);
        }
    }
    std::unique_ptr<Filler> root;
    RecordingLoop loop;
};

TEST(LoopWithoutRoot, EndsOnQuitWithNoRootAndNoControl)
{
    // No fixture here, so the test starts SDL itself: the event queue has to exist before anything
    // is pushed.
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
    GuiEvent loop;
    PushRect(1002, R(0, 0, 10, 10));
    Push(1000);
    Push(1001, nullptr, nullptr);
    Push(1003, nullptr, nullptr);
    PushQuit();
    // Returns because the quit is already queued. Before it come damage, a full repaint and two
    // requests naming a null surface, which must pass without a root or a control.
    loop.EventLoop();
    EXPECT_TRUE(loop.IsQuit());
    // No screen at all: damage is dropped, nothing is drawn.
    loop.SetQuit(false);
    PushRect(1002, R(0, 0, 10, 10));
    loop.PollOnce();
    EXPECT_TRUE(loop.GetInvalidRects().empty());
    EXPECT_EQ(loop.GetUpdateCount(), 0);
    SDL_Quit();
}

TEST_F(Loop, EndsOnQuitWithAControlButNoRoot)
{
    loop.SetRoot(nullptr);
    PushRect(1002, R(5, 5, 10, 10));
    loop.PollOnce();
    EXPECT_EQ(loop.GetUpdateCount(), 1) << "the damaged area is still updated";
    // A request for a full repaint must also be harmless when there is no root to composite.
    Push(1000);
    PushQuit();
    loop.EventLoop();
    EXPECT_TRUE(loop.IsQuit());
}

// SDL turns SIGTERM into SDL_QUIT, which ends the loop through its normal way out.
TEST_F(Loop, SigtermEndsTheLoop)
{
    std::raise(SIGTERM);
    // std::raise returns after the handler has run, so the loop finds the quit waiting and does
    // not block.
    loop.EventLoop();
    EXPECT_TRUE(loop.IsQuit());
}

TEST_F(Loop, QuitInTheMiddleOfABurstStillDispatchesTheRestAndSkipsTheRepaint)
{
    PushRect(1002, R(10, 10, 5, 5));
    Push(7001);
    PushQuit();
    Push(7002);
    PushRect(1002, R(20, 20, 5, 5));
    loop.EventLoop();
    // The quit is missing from the list because it is not a user event; 7002 and the second 1002
    // came after it and were still handled.
    EXPECT_EQ(loop.codes, (std::vector<int>{1002, 7001, 7002, 1002}));
    EXPECT_EQ(loop.GetUpdateCount(), 0) << "no repaint after quit";
    // Both rectangles stay listed, since the repaint that would have used them up never ran.
    EXPECT_EQ(loop.GetInvalidRects().size(), 2u);
}

// One pass, one bounding box, one update, always inside the 640 x 480 screen.
TEST_F(Loop, DamageOfOnePassIsOneUpdateInsideTheScreen)
{
    // The expected box is the union of damage and outlines cut to the screen. For the first row x
    // runs from 10 to 110 and y from 10 to 60, giving 100 x 50. For the outline at (-4, -4) the
    // union ends at 15 and 26 and is cut to start at 0, giving 15 x 26.
    struct Row {
        const char* name;
        std::vector<SDL_Rect> damage;
        std::vector<SDL_Rect> outlines;
        bool updates;
        SDL_Rect expected;
    } rows[] = {
        {"two rectangles", {R(10, 10, 20, 20), R(100, 50, 10, 10)}, {}, true, R(10, 10, 100, 50)},
        {"one rectangle", {R(3, 4, 5, 6)}, {}, true, R(3, 4, 5, 6)},
        {"past the right edge", {R(600, 10, 100, 10)}, {}, true, R(600, 10, 40, 10)},
        {"past the bottom edge", {R(10, 470, 10, 30)}, {}, true, R(10, 470, 10, 10)},
        {"past the left and top edges", {R(-4, -4, 20, 20)}, {}, true, R(0, 0, 16, 16)},
        {"whole screen and more", {R(-10, -10, 700, 500)}, {}, true, R(0, 0, 640, 480)},
        {"outline enlarges the box", {R(10, 10, 5, 5)}, {R(200, 200, 4, 4)}, true, R(10, 10, 194, 194)},
        {"outline near the top-left corner", {R(10, 10, 5, 5)}, {R(-4, -4, 4, 30)}, true, R(0, 0, 15, 26)},
        {"wholly right of the screen", {R(700, 10, 10, 10)}, {}, false, R(0, 0, 0, 0)},
        {"wholly left of the screen", {R(-50, 10, 10, 10)}, {}, false, R(0, 0, 0, 0)},
        {"wholly below the screen", {R(10, 600, 10, 10)}, {}, false, R(0, 0, 0, 0)},
        {"empty rectangle", {R(10, 10, 0, 0)}, {}, false, R(0, 0, 0, 0)},
    };
    for (const Row& row : rows) {
        // A fresh loop for each row starts the update count at zero, so the count can be compared
        // with 0 or 1.
        RecordingLoop pass;
        pass.SetRoot(root.get());
        pass.SetControl(m_control.get());
        // Outlines and damage are queued together and handled in one pass; an outline without
        // damage would not cause a repaint.
        for (const SDL_Rect& o : row.outlines) {
            PushRect(1004, o);
        }
        for (const SDL_Rect& d : row.damage) {
            PushRect(1002, d);
        }
        pass.PollOnce();
        EXPECT_EQ(pass.GetUpdateCount(), row.updates ? 1 : 0) << row.name;
        if (row.updates) {
            EXPECT_TRUE(SameRect(pass.GetLastUpdate(), row.expected))
                << row.name << ": " << RectText(pass.GetLastUpdate());
        }
        // Holds for the rows without an update too: damage off the screen is discarded, not kept
        // for the next pass.
        EXPECT_TRUE(pass.GetInvalidRects().empty()) << row.name;
        EXPECT_TRUE(pass.GetOverlayRects().empty()) << row.name;
        pass.SetRoot(nullptr);
    }
}

TEST_F(Loop, OutlinesAreFilledWhiteOverTheCompositeOnceAndThenForgotten)
{
    // Three colours tell the results apart: black is untouched, blue is composited, white is an
    // outline.
    Fill(0, 0, 0);
    PushRect(1004, R(50, 50, 4, 20));
    loop.PollOnce();
    EXPECT_EQ(loop.GetOverlayRects().size(), 1u) << "no damage: nothing is drawn yet";
    EXPECT_EQ(PixelRgb(Screen(), 51, 60), (Rgb{0, 0, 0}));

    // Covers x 40 to 49, just beside the outline at 50 to 53, so the outline is drawn although the
    // damage does not touch it.
    PushRect(1002, R(40, 40, 10, 10));
    loop.PollOnce();
    EXPECT_EQ(PixelRgb(Screen(), 51, 60), (Rgb{255, 255, 255}));
    EXPECT_EQ(PixelRgb(Screen(), 45, 45), (Rgb{0, 0, 255})) << "composited";
    EXPECT_EQ(PixelRgb(Screen(), 55, 60), (Rgb{0, 0, 0})) << "outside the outline and the damage";
    EXPECT_TRUE(loop.GetOverlayRects().empty());

    // Damages exactly the outline's area; since the list is empty by now, the root's blue replaces
    // the white.
    PushRect(1002, R(50, 50, 4, 20));
    loop.PollOnce();
    EXPECT_EQ(PixelRgb(Screen(), 51, 60), (Rgb{0, 0, 255})) << "the next repaint erases it";
}

TEST_F(Loop, ClearOverlayForgetsTheOutlines)
{
    PushRect(1004, R(1, 2, 3, 4));
    PushRect(1004, R(5, 6, 7, 8));
    DispatchQueued();
    ASSERT_EQ(loop.GetOverlayRects().size(), 2u);
    EXPECT_TRUE(SameRect(loop.GetOverlayRects().back(), R(5, 6, 7, 8)));
    Push(1005);
    // The second request meets an empty list and must do no harm.
    Push(1005);
    DispatchQueued();
    EXPECT_TRUE(loop.GetOverlayRects().empty());
}

TEST_F(Loop, FullRepaintCompositesEverythingAndLeavesTheListsAlone)
{
    // PollOnce does not do the redraw that EventLoop starts with, so the root's image is painted
    // here, before the screen is blackened.
    root->Redraw();
    Fill(0, 0, 0);
    PushRect(1004, R(1, 2, 3, 4));
    Push(1000);
    loop.PollOnce();
    EXPECT_EQ(PixelRgb(Screen(), 639, 479), (Rgb{0, 0, 255}));
    EXPECT_EQ(PixelRgb(Screen(), 0, 0), (Rgb{0, 0, 255}));
    EXPECT_EQ(loop.GetUpdateCount(), 1);
    EXPECT_TRUE(SameRect(loop.GetLastUpdate(), R(0, 0, 640, 480)));
    // A full repaint neither draws nor uses up the outline; it waits for a pass with damage.
    EXPECT_EQ(loop.GetOverlayRects().size(), 1u);
}

TEST_F(Loop, TheLoopStartsWithARedrawAndRepaintsDirtySurfacesBeforeCompositing)
{
    Filler child(root.get(), 100, 100, 20, 20, 255, 0, 0);
    root->AddChild(&child);
    PushQuit();
    loop.EventLoop();
    EXPECT_EQ(child.paints, 1) << "the loop redraws the root first";
    // The test never updates positions itself, so this also shows that the loop did.
    EXPECT_EQ(child.GetScreenX(), 100);

    // Clears the flag left by the first run, because no repaint follows while it is set.
    loop.SetQuit(false);
    Fill(0, 0, 0);
    child.SetText("dirty"); // marks dirty and posts 1001
    loop.PollOnce();
    // Two paints, one from the start of the loop and one from the dirty mark, so this pass painted
    // the child once.
    EXPECT_EQ(child.paints, 2);
    EXPECT_EQ(PixelRgb(Screen(), 105, 105), (Rgb{255, 0, 0}));
    EXPECT_EQ(PixelRgb(Screen(), 99, 105), (Rgb{0, 0, 0})) << "only the damaged area is composited";
    EXPECT_TRUE(SameRect(loop.GetLastUpdate(), R(100, 100, 20, 20)));
}

TEST_F(Loop, InvalidateAddsTheSurfacesRectangleAtTheTimeOfHandling)
{
    Surface s(root.get(), 10, 20, 30, 40);
    root->AddChild(&s);
    root->UpdatePositions();
    s.InvalidateEv();
    // Moved after the request was posted but before it is handled. The event names the surface and
    // not a rectangle, so the new x of 50 counts.
    s.SetScreenX(50);
    DispatchQueued();
    ASSERT_EQ(loop.GetInvalidRects().size(), 1u);
    EXPECT_TRUE(SameRect(loop.GetInvalidRects().front(), R(50, 20, 30, 40)));
}

TEST_F(Loop, RequestsForDestroyedSurfacesAreDropped)
{
    Surface* doomed = new Surface(root.get(), 10, 20, 30, 40);
    doomed->InvalidateEv();
    // The id travels beside the pointer so that a request can be told from one for a newer surface
    // that happens to get the same address.
    Push(1003, doomed, reinterpret_cast<void*>(static_cast<std::intptr_t>(doomed->GetId())));
    delete doomed;
    Surface other(root.get(), 1, 1, 1, 1);
    // A live pointer with the wrong id stands for such a reused address: it must be dropped
    // although the surface exists.
    Push(1001, &other, reinterpret_cast<void*>(static_cast<std::intptr_t>(other.GetId() + 1)));
    Push(1001, nullptr, nullptr);
    DispatchQueued();
    EXPECT_TRUE(loop.GetInvalidRects().empty());
    // Four requests arrived, the first from InvalidateEv, so they were dropped in handling and did
    // not get lost on the way.
    EXPECT_EQ(loop.codes, (std::vector<int>{1001, 1003, 1001, 1001}));
}

TEST_F(Loop, UnknownCodesAndTheCommandCodeAreIgnoredByTheDispatcher)
{
    // 1006 carries a command in data2. The dispatcher leaves it alone, and it must not be taken
    // for damage or a quit.
    Push(1006, root.get(), reinterpret_cast<void*>(1));
    Push(1);
    Push(999);
    Push(1007);
    loop.PollOnce();
    EXPECT_FALSE(loop.IsQuit());
    EXPECT_EQ(loop.GetUpdateCount(), 0);
}

TEST(PackedRect, RoundTripsExactlyIncludingNegativeCoordinates)
{
    // The rows cover both signs, zero sizes and the ends of the 16-bit ranges, where a wrong carry
    // between the two halves would show.
    struct Row {
        SDL_Rect r;
    } rows[] = {{R(0, 0, 0, 0)},
                {R(10, 20, 30, 40)},
                {R(-5, -3, 7, 9)},
                {R(-1, 0, 1, 1)},
                {R(0, -1, 1, 1)},
                {R(-32768, -32768, 65535, 65535)},
                {R(32767, 32767, 0, 65535)},
                {R(-4, 476, 648, 8)},
                {R(1, -32768, 65535, 0)}};
    for (const Row& row : rows) {
        void* a = nullptr;
        void* b = nullptr;
        gui::PackRect(row.r, &a, &b);
        // The arithmetic is signed, so a negative y borrows from the x half: (0, -1) packs to -1
        // and (-5, -3) to -5 * 65536 - 3 = -327683. Unpacking has to undo that borrow.
        EXPECT_EQ(guitest::Word(a), static_cast<std::intptr_t>(row.r.x) * 65536 + row.r.y) << RectText(row.r);
        // Widened before multiplying, because 65535 * 65536 = 4294901760 does not fit in a 32-bit
        // int.
        EXPECT_EQ(guitest::Word(b), static_cast<std::intptr_t>(row.r.w) * 65536 + row.r.h) << RectText(row.r);
        EXPECT_TRUE(SameRect(gui::UnpackRect(a, b), row.r))
            << RectText(row.r) << " -> " << RectText(gui::UnpackRect(a, b));
    }
    void* a = nullptr;
    void* b = nullptr;
    gui::PackRect(R(10, 20, 30, 40), &a, &b);
    // Fixed numbers pin the layout without the formula used above: 10 * 65536 + 20, and 30 * 65536
    // + 40 for the size.
    EXPECT_EQ(guitest::Word(a), 655380);
    EXPECT_EQ(guitest::Word(b), 1966120);
}

} // namespace
