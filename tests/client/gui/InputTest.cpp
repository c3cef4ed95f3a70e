// gui::GuiEvent's input routing, driven with injected SDL events: hovering, pressing buttons,
// dragging dialogs and menus, resizing with the grip, focus and keys, right clicks, and surfaces
// destroyed while the dispatcher remembers them.
#include "client/gui/GuiEvent.h"

#include "client/gui/Button.h"
#include "client/gui/Dialog.h"
#include "client/gui/Edit.h"
#include "client/gui/KeyFocus.h"
#include "client/gui/Menu.h"
#include "client/gui/MenuItem.h"
#include "client/gui/Static.h"
#include "tests/client/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using gui::Dialog;
using gui::GuiEvent;
using gui::Surface;
using guitest::R;
using guitest::RectText;
using guitest::SameRect;

namespace {

// The root: records what reaches it and hides what asks to be closed, as the main window does.
class Root : public Surface {
public:
    explicit Root(gui::SDLControl* control) : Surface(control, 0, 0, 640, 480) {}
    void Notify(Notification* n) override
    {
        notes.push_back(*n);
        // A close request without a sender is recorded but has nothing to hide.
        if (n->type == NotifyClose && n->sender != nullptr) {
            n->sender->SetVisible(false);
        }
    }
    // The end of the line for right clicks: they are counted here and not passed on.
    void OnRightClick(short, short) override { ++rightClicks; }
    std::vector<Notification> notes;
    int rightClicks = 0;
};

// A dialog that records the notifications of its children.
class Box : public Dialog {
public:
    Box(Surface* parent, short x, short y, short w, short h) : Dialog(parent, x, y, w, h) {}
    void Notify(Notification* n) override
    {
        // Recorded before Dialog::Notify runs, so that the entry is there whatever the dialog does
        // with the notification.
        notes.push_back(*n);
        Dialog::Notify(n);
    }
    std::vector<Notification> notes;
};

// Records the calls the dispatcher makes on it.
template <typename Base> class Spy : public Base {
public:
    using Base::Base;
    // Writes the entry before calling the base class, so the log keeps the order of the
    // dispatcher's calls even if the base class triggers further ones.
    void OnMouseEnter() override
    {
        log.push_back("enter");
        Base::OnMouseEnter();
    }
    void OnMouseLeave() override
    {
        log.push_back("leave");
        Base::OnMouseLeave();
    }
    // Unlike the other overrides this one does not call the base class. The entry holds the
    // pointer's position, then its relative movement.
    void OnMouseMove(short x, short y, short xrel, short yrel) override
    {
        log.push_back("move " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(xrel) +
                      "," + std::to_string(yrel));
    }
    void OnFocusIn() override
    {
        log.push_back("focus in");
        Base::OnFocusIn();
    }
    void OnFocusOut() override
    {
        log.push_back("focus out");
        Base::OnFocusOut();
    }
    void OnKeyDown(SDL_keysym key) override
    {
        // Writes the key symbol as a number: SDLK_a appears as "down 97".
        log.push_back("down " + std::to_string(key.sym));
        Base::OnKeyDown(key);
    }
    void OnKeyUp(SDL_keysym key) override
    {
        log.push_back("up " + std::to_string(key.sym));
        Base::OnKeyUp(key);
    }
    void OnClick(short x, short y) override
    {
        log.push_back("click");
        Base::OnClick(x, y);
    }
    std::vector<std::string> log;
};

using SpySurface = Spy<Surface>;
using SpyEdit = Spy<gui::Edit>;

// Two dialogs on a 640 x 480 root with the dispatcher connected. Children sit inside the dialog's
// border of 2, so the label starts at screen (112, 112), the button at (112, 142) and the edit at
// (202, 112). The coordinates pressed in the tests depend on these numbers, so moving a widget
// here means changing them too.
class Input : public guitest::ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        root = std::make_unique<Root>(m_control.get());
        loop.SetRoot(root.get());
        loop.SetControl(m_control.get());
        dialog = std::make_unique<Box>(root.get(), 100, 100, 200, 100);
        // Just this dialog is draggable; the other one is left as it is built, for the test of a
        // dialog that does not move.
        dialog->SetDraggable(true);
        root->AddChild(dialog.get());
        label = std::make_unique<gui::Static>(dialog.get(), 10, 10, 80, 20);
        button = std::make_unique<gui::Button>(dialog.get(), 10, 40, 80, 20);
        edit = std::make_unique<SpyEdit>(dialog.get(), 100, 10, 80, 20);
        dialog->AddChild(label.get());
        dialog->AddChild(button.get());
        dialog->AddChild(edit.get());
        // Added last, so it starts in front; the raising tests rely on that order.
        other = std::make_unique<Box>(root.get(), 400, 300, 100, 100);
        root->AddChild(other.get());
        root->UpdatePositions();
        root->Redraw();
        // Throws away what building the tree posted, so that a test counts its own events.
        guitest::DrainEvents();
    }
    void TearDown() override
    {
        // The dispatcher is a member and outlives the surfaces, so it lets go of the root before
        // they are destroyed, children ahead of their parents. A test may already have reset some
        // of these; resetting an empty pointer does nothing.
        loop.SetRoot(nullptr);
        other.reset();
        edit.reset();
        button.reset();
        label.reset();
        dialog.reset();
        root.reset();
        ScreenTest::TearDown();
    }

    // Injects one event and runs a pass of the loop (which dispatches it and what it posted).
    void Send(SDL_Event e)
    {
        // SDL copies the event into its queue, so the address of the parameter is enough. A failed
        // assertion here ends this helper, not the test that called it.
        ASSERT_EQ(SDL_PushEvent(&e), 0);
        loop.PollOnce();
    }
    // Injects one event and dispatches it and what it posts, without repainting.
    void SendQuietly(SDL_Event e)
    {
        // Bypasses PollOnce, which would repaint and empty the list of invalid areas before a test
        // could look at it. Posted events get one round; what that round posts stays in the queue.
        loop.DispatchEvent(&e);
        for (const SDL_Event& posted : guitest::DrainEvents()) {
            loop.DispatchEvent(&posted);
        }
    }
    static constexpr auto Motion = &guitest::MotionEvent;
    // Within the tests Button(...) builds an event, so the widget class has to be written
    // gui::Button.
    static constexpr auto Button = &guitest::ButtonEvent;
    static SDL_Event Key(bool down, int sym) { return guitest::KeyEvent(down, sym); }
    // Moves the pointer to (x, y) and presses the left button there.
    void PressAt(int x, int y)
    {
        // The motion comes first so that the surface under the pointer is already the hovered one
        // when the press arrives. Its relative movement is 0, so it moves or resizes nothing.
        Send(Motion(x, y, 0, 0));
        Send(Button(true, SDL_BUTTON_LEFT, x, y));
    }
    void ReleaseAt(int x, int y) { Send(Button(false, SDL_BUTTON_LEFT, x, y)); }
    // Counts the queued user events with code 1006 whose data2 carries this command. It drains the
    // queue, so a second call finds nothing, and the event under test must go through
    // DispatchEvent: Send runs the loop, which would take the posted command first.
    int Commands(int command)
    {
        int n = 0;
        for (const SDL_Event& e : guitest::UserEvents(guitest::DrainEvents(), 1006)) {
            n += guitest::Word(e.user.data2) == command ? 1 : 0;
        }
        return n;
    }
    // Counts in the dialog's record, which stays as it is, so a test with several rounds has to
    // clear the notes itself.
    int Activations() const
    {
        int n = 0;
        for (const Notification& note : dialog->notes) {
            n += note.type == NotifyActivate && note.sender == button.get() ? 1 : 0;
        }
        return n;
    }

    GuiEvent loop;
    std::unique_ptr<Root> root;
    std::unique_ptr<Box> dialog;
    std::unique_ptr<gui::Static> label;
    std::unique_ptr<gui::Button> button;
    std::unique_ptr<SpyEdit> edit;
    std::unique_ptr<Box> other;
};

// ---- hovering ----

TEST_F(Input, HoverFollowsTheHitTestWithEnterLeaveAndMove)
{
    SpySurface a(root.get(), 0, 0, 50, 50);
    SpySurface b(root.get(), 50, 0, 50, 50);
    root->AddChild(&a);
    root->AddChild(&b);
    // Brings the screen positions up to date for the two surfaces just added, before the hit test
    // needs them.
    root->UpdatePositions();
    Send(Motion(10, 10, 10, 10));
    EXPECT_EQ(loop.GetInput().GetHover(), &a);
    Send(Motion(20, 10, 10, 0));
    Send(Motion(60, 10, 40, 0));
    EXPECT_EQ(loop.GetInput().GetHover(), &b);
    // The motion that leaves a is not reported to it as a move: a gets "leave" and b gets "enter"
    // followed by the move.
    EXPECT_EQ(a.log, (std::vector<std::string>{"enter", "move 10,10 10,10", "move 20,10 10,0", "leave"}));
    EXPECT_EQ(b.log, (std::vector<std::string>{"enter", "move 60,10 40,0"}));
    Send(Motion(600, 10, 540, 0));
    EXPECT_EQ(loop.GetInput().GetHover(), root.get()) << "nothing there: the root";
}

// ---- pressing a button ----
//   press on B | moves                 | release  | fires | B inverted after
//   yes        | none                  | on B     | yes   | no
//   yes        | out                   | outside  | no    | no
//   yes        | out, back in          | on B     | yes   | no
//   yes        | out, back in, out     | outside  | no    | no
TEST_F(Input, PressingAButtonFollowsThePointerAndFiresOnlyInside)
{
    // The release point repeats the last move, so the button's state before the release already
    // tells whether it fires.
    struct Row {
        const char* name;
        std::vector<std::pair<int, int>> moves;
        std::pair<int, int> release;
        bool fires;
    } rows[] = {
        {"press and release", {}, {120, 150}, true},
        {"drag out and release", {{400, 150}}, {400, 150}, false},
        {"drag out and back", {{400, 150}, {130, 150}}, {130, 150}, true},
        {"out, in, out", {{400, 150}, {130, 150}, {10, 10}}, {10, 10}, false},
    };
    button->SetCommand(9);
    for (const Row& row : rows) {
        // The record and the queue outlast a row, so both are emptied to let each row expect
        // exactly 1 or 0.
        dialog->notes.clear();
        guitest::DrainEvents();
        PressAt(120, 150); // the button is at screen (112, 142) 80 x 20
        EXPECT_EQ(loop.GetInput().GetPressed(), button.get()) << row.name;
        EXPECT_TRUE(button->IsInverted()) << row.name;
        EXPECT_EQ(button->GetSDLSurface(), button->GetPressedImage()) << row.name;
        bool inside = true;
        int lastX = 120;
        for (auto [x, y] : row.moves) {
            // The relative movement is worked out from the previous x, as a real mouse would
            // report it. If pressing a button started a drag, the dialog would visibly leave x =
            // 100.
            Send(Motion(x, y, x - lastX, 0));
            lastX = x;
            // The button covers columns 112 to 191 and rows 142 to 161; the right and bottom
            // limits are outside. So (130, 150) is inside and (400, 150) is not.
            inside = x >= 112 && x < 192 && y >= 142 && y < 162;
            EXPECT_EQ(button->IsInverted(), inside) << row.name << " at " << x << "," << y;
            EXPECT_EQ(loop.GetInput().GetHover(), button.get())
                << row.name << ": hover pauses while pressing";
        }
        guitest::DrainEvents();
        SDL_Event release = Button(false, SDL_BUTTON_LEFT, row.release.first, row.release.second);
        // Dispatched directly, so that a command the button posts is still in the queue when
        // Commands counts it.
        loop.DispatchEvent(&release);
        EXPECT_FALSE(button->IsInverted()) << row.name;
        EXPECT_EQ(loop.GetInput().GetPressed(), nullptr) << row.name;
        EXPECT_EQ(Activations(), row.fires ? 1 : 0) << row.name;
        EXPECT_EQ(Commands(9), row.fires ? 1 : 0) << row.name;
        EXPECT_EQ(dialog->GetX(), 100) << row.name << ": pressing never drags";
    }
}

// The notification to the parent and the posted command are two separate results of a click. No
// command is set here, so just the first appears.
TEST_F(Input, AButtonWithoutCommandStillNotifiesItsParent)
{
    PressAt(120, 150);
    SDL_Event release = Button(false, SDL_BUTTON_LEFT, 120, 150);
    loop.DispatchEvent(&release);
    EXPECT_EQ(Activations(), 1);
    EXPECT_TRUE(guitest::UserEvents(guitest::DrainEvents(), 1006).empty());
}

// ---- moving ----

TEST_F(Input, PressOnALabelRaisesAndDragsItsDialogWithinTheScreen)
{
    EXPECT_EQ(root->GetChildren().back(), other.get());
    PressAt(115, 115); // the label
    EXPECT_EQ(loop.GetInput().GetMoving(), dialog.get());
    EXPECT_EQ(root->GetChildren().back(), dialog.get()) << "raised";
    Send(Motion(125, 120, 10, 5));
    EXPECT_EQ(dialog->GetX(), 110);
    EXPECT_EQ(dialog->GetY(), 105);
    // Children follow in the same step: 110 for the dialog, 2 for its border and 10 for the
    // label's own place.
    EXPECT_EQ(label->GetScreenX(), 112 + 10);

    // The rows build on each other, each starting where the last one stopped. The far limits are
    // 640 - 200 = 440 and 480 - 100 = 380, and the last row goes from there to 440 - 40 = 400 and
    // 380 - 30 = 350.
    struct Row {
        const char* name;
        int xrel, yrel;
        short x, y;
    } rows[] = {
        {"past the left edge", -500, 0, 0, 105},  {"past the top edge", 0, -500, 0, 0},
        {"past the right edge", 1000, 0, 440, 0}, {"past the bottom edge", 0, 1000, 440, 380},
        {"back inside", -40, -30, 400, 350},
    };
    for (const Row& row : rows) {
        // The pointer's position stays the same in every row; the drag follows the relative
        // movement alone.
        Send(Motion(300, 300, row.xrel, row.yrel));
        EXPECT_EQ(dialog->GetX(), row.x) << row.name;
        EXPECT_EQ(dialog->GetY(), row.y) << row.name;
    }
    ReleaseAt(300, 300);
    EXPECT_EQ(loop.GetInput().GetMoving(), nullptr);
    Send(Motion(310, 310, 10, 10));
    EXPECT_EQ(dialog->GetX(), 400) << "released: no more dragging";
}

TEST_F(Input, ANonDraggableDialogIsRaisedButNotMoved)
{
    PressAt(450, 350); // on the other dialog itself
    EXPECT_EQ(loop.GetInput().GetMoving(), nullptr);
    // The other dialog is in front already, so it is first put behind; otherwise the press would
    // have nothing to raise.
    root->BringToFront(dialog.get());
    PressAt(450, 350);
    EXPECT_EQ(root->GetChildren().back(), other.get());
    Send(Motion(460, 360, 10, 10));
    EXPECT_EQ(other->GetX(), 400);
}

TEST_F(Input, PressOnAnEditFocusesItWithoutRaisingOrDragging)
{
    // The edit lies in the draggable dialog, yet the press does not reach the dialog as one on the
    // label does. Dragging from inside the field must not move the window.
    PressAt(210, 115); // the edit at screen (202, 112)
    EXPECT_EQ(loop.GetInput().GetFocus(), edit.get());
    EXPECT_TRUE(edit->HasFocus());
    EXPECT_EQ(loop.GetInput().GetMoving(), nullptr);
    EXPECT_EQ(root->GetChildren().back(), other.get()) << "not raised";
    Send(Motion(220, 125, 10, 10));
    EXPECT_EQ(dialog->GetX(), 100);
}

TEST_F(Input, DraggingASubmenuMovesTheMenuThatOpenedItAndBothStayOnTheScreen)
{
    gui::Menu menu(root.get());
    gui::Menu sub(root.get());
    for (gui::Menu* m : {&menu, &sub}) {
        // The menus have no entries to take a size from, so they are given one: 60 x 40 each.
        m->SetWidth(60, false);
        m->SetHeight(40, false);
        m->RecreateSurface();
        root->AddChild(m);
    }
    menu.SetX(10);
    menu.SetY(10);
    sub.SetX(70);
    sub.SetY(20);
    sub.SetDraggable(true);
    // Links the pair: the press goes to the submenu, which is draggable, and the menu it hangs
    // from moves with it by the same distance.
    menu.AttachPopup(&sub);
    root->UpdatePositions();
    PressAt(72, 22); // the submenu's border
    EXPECT_EQ(loop.GetInput().GetMoving(), &sub);
    Send(Motion(100, 50, 30, 30));
    EXPECT_EQ(menu.GetX(), 40);
    EXPECT_EQ(sub.GetX(), 100);
    // The limit applies to the pair and not to each menu. The menu at 40 is the leftmost, so both
    // go 40 to the left: 40 to 0 and 100 to 60. Stopping them singly would put both at 0 and lose
    // their offset.
    Send(Motion(0, 0, -500, -500));
    EXPECT_EQ(menu.GetX(), 0) << "the pair's left edge stops at the screen's";
    EXPECT_EQ(menu.GetY(), 0);
    EXPECT_EQ(sub.GetX(), 60);
    EXPECT_EQ(sub.GetY(), 10);
    // Now the submenu is the outer one: its right edge at 120 can go 520 further, which takes the
    // menu to 520 and the submenu to 580.
    Send(Motion(600, 0, 1000, 0));
    EXPECT_EQ(sub.GetX() + sub.GetWidth(), 640) << "the pair's right edge stops at the screen's";
    EXPECT_EQ(menu.GetX(), 640 - 120);
    ReleaseAt(600, 0);
}

// ---- resizing ----

TEST_F(Input, DraggingTheGripDrawsTheRubberBandAndResizesOnRelease)
{
    PressAt(290, 190); // the grip: client (184, 84) + border 2 + dialog (100, 100)
    EXPECT_EQ(loop.GetInput().GetHover(), dialog->GetGrip());
    EXPECT_EQ(loop.GetInput().GetResizing(), dialog.get());
    // The pending size starts as the dialog's own, and the motion's relative movement is added to
    // it.
    EXPECT_EQ(loop.GetResizeWidth(), 200);
    EXPECT_EQ(loop.GetResizeHeight(), 100);
    EXPECT_EQ(loop.GetInput().GetMoving(), nullptr);

    // Sent without a loop pass, so that the invalid areas can still be read below.
    SendQuietly(Motion(350, 220, 60, 30));
    const auto& bars = loop.GetOverlayRects();
    ASSERT_EQ(bars.size(), 4u);
    // The new outline is 260 x 130, as four bars 4 thick in the order left, top, bottom, right.
    // The bottom bar starts at 100 + 130 - 4 = 226 and the right one at 100 + 260 - 4 = 356.
    std::vector<SDL_Rect> expected = {R(100, 100, 4, 130), R(100, 100, 260, 4), R(100, 226, 260, 4),
                                      R(356, 100, 4, 130)};
    size_t i = 0;
    for (const SDL_Rect& bar : bars) {
        EXPECT_TRUE(SameRect(bar, expected[i])) << i << ": " << RectText(bar);
        ++i;
    }
    ASSERT_FALSE(loop.GetInvalidRects().empty());
    EXPECT_TRUE(SameRect(loop.GetInvalidRects().back(), R(96, 96, 208, 108)))
        << "the old outline, widened by 4: " << RectText(loop.GetInvalidRects().back());
    EXPECT_EQ(dialog->GetWidth(), 200) << "nothing changes before the release";
    EXPECT_EQ(loop.GetInput().GetHover(), dialog->GetGrip()) << "hover pauses while resizing";

    SendQuietly(Button(false, SDL_BUTTON_LEFT, 350, 220));
    EXPECT_EQ(loop.GetInput().GetResizing(), nullptr);
    EXPECT_EQ(dialog->GetWidth(), 260);
    EXPECT_EQ(dialog->GetHeight(), 130);
    EXPECT_EQ(dialog->GetX(), 100);
    EXPECT_EQ(dialog->GetGrip()->GetX(), 244);
    EXPECT_EQ(dialog->GetGrip()->GetY(), 114);
    EXPECT_EQ(dialog->GetChildren().back(), dialog->GetGrip());
    ASSERT_NE(dialog->GetSDLSurface(), nullptr);
    EXPECT_EQ(dialog->GetSDLSurface()->w, 260);
    EXPECT_TRUE(loop.GetOverlayRects().empty()) << "outlines cleared";
    bool oldAreaRepainted = false;
    // The release may add several areas, so the dialog's old place is looked for anywhere in the
    // list. It must be there, or a dialog made smaller would leave its old edge on the screen.
    for (const SDL_Rect& r : loop.GetInvalidRects()) {
        oldAreaRepainted = oldAreaRepainted || SameRect(r, R(100, 100, 200, 100));
    }
    EXPECT_TRUE(oldAreaRepainted);
    loop.PollOnce();
    EXPECT_TRUE(loop.GetInvalidRects().empty());
}

TEST_F(Input, ResizingPastTheTopLeftCornerFlipsToAPositiveSize)
{
    // The dialog's top left corner at (100, 100) stays fixed and becomes the bottom right one: a
    // width of -100 puts x at 0, a height of -50 puts y at 50. The grip then goes to 100 - 16 = 84
    // and 50 - 16 = 34.
    PressAt(290, 190);
    SendQuietly(Motion(0, 0, -300, -150)); // 200 - 300 = -100, 100 - 150 = -50
    const auto& bars = loop.GetOverlayRects();
    ASSERT_EQ(bars.size(), 4u);
    EXPECT_TRUE(SameRect(bars.front(), R(0, 50, 4, 50))) << RectText(bars.front());
    SendQuietly(Button(false, SDL_BUTTON_LEFT, 0, 0));
    EXPECT_EQ(dialog->GetX(), 0);
    EXPECT_EQ(dialog->GetY(), 50);
    EXPECT_EQ(dialog->GetWidth(), 100);
    EXPECT_EQ(dialog->GetHeight(), 50);
    EXPECT_EQ(dialog->GetGrip()->GetX(), 84);
    EXPECT_EQ(dialog->GetGrip()->GetY(), 34);
}

// A resize that ends at zero or a tiny size leaves a dialog of Dialog::kMinSize with an image and
// a grip that can be grabbed again.
TEST_F(Input, ResizingToZeroLeavesAUsableDialog)
{
    // The minimum of 32 applies to each direction by itself: -195 leaves a width of 5, raised to
    // 32, while the height of 150 is kept. For a flipped size the fixed corner still holds: -10
    // becomes 32 wide, so x is 100 - 32 = 68 and the right edge stays at 100.
    struct Row {
        const char* name;
        int xrel, yrel;
        short x, y, w, h;
    } rows[] = {
        {"to zero", -200, -100, 100, 100, 32, 32},
        {"just negative", -210, -105, 100 - 32, 100 - 32, 32, 32},
        {"narrow but tall", -195, 50, 100, 100, 32, 150},
    };
    for (const Row& row : rows) {
        // Puts back the starting place and size, since the row before has changed them and PressAt
        // needs the grip at its first position.
        dialog->SetX(100);
        dialog->SetY(100);
        dialog->SetWidth(200, false);
        dialog->SetHeight(100, false);
        dialog->RecreateSurface();
        root->UpdatePositions();
        PressAt(290, 190);
        ASSERT_EQ(loop.GetInput().GetResizing(), dialog.get()) << row.name;
        SendQuietly(Motion(100, 100, row.xrel, row.yrel));
        SendQuietly(Button(false, SDL_BUTTON_LEFT, 100, 100));
        EXPECT_EQ(dialog->GetX(), row.x) << row.name;
        EXPECT_EQ(dialog->GetY(), row.y) << row.name;
        EXPECT_EQ(dialog->GetWidth(), row.w) << row.name;
        EXPECT_EQ(dialog->GetHeight(), row.h) << row.name;
        ASSERT_NE(dialog->GetSDLSurface(), nullptr) << row.name;
        EXPECT_EQ(dialog->GetSDLSurface()->w, row.w) << row.name;
        loop.PollOnce();
        // The grip is still hit inside the dialog's bottom-right corner.
        int gx = dialog->GetScreenX() + row.w - 3;
        // Three pixels in from the corner is inside both the dialog and its grip: at 32 wide the
        // grip starts at 32 - 16 + 2 = 18 and the point is at 29.
        int gy = dialog->GetScreenY() + row.h - 3;
        EXPECT_EQ(root->HitTest(gx, gy), dialog->GetGrip()) << row.name;
    }
}

// ---- focus and keys ----
//   focus before | SetFocus(s) | calls on old / new      | focus after
//   null         | E           | - / E.in                | E
//   E            | E           | - / -                   | E
//   E            | F           | E.out / F.in            | F
//   F            | null        | F.out / -               | null
//   null         | null        | - / -                   | null
TEST_F(Input, SetFocusMovesTheFocusAsTheTableSays)
{
    // Neither edit is added to the dialog: setting the focus directly does not need the surface
    // among the children.
    SpyEdit e(dialog.get(), 0, 0, 10, 10);
    SpyEdit f(dialog.get(), 0, 0, 10, 10);
    // Each row starts with the focus the previous one left, so their order matters. Repeating a
    // target must cause no calls, or an edit would see a second "focus in" without a "focus out"
    // between.
    struct Row {
        Surface* target;
        Surface* after;
        std::vector<std::string> eLog, fLog;
    } rows[] = {
        {&e, &e, {"focus in"}, {}},
        {&e, &e, {}, {}},
        {&f, &f, {"focus out"}, {"focus in"}},
        {nullptr, nullptr, {}, {"focus out"}},
        {nullptr, nullptr, {}, {}},
    };
    int n = 0;
    for (const Row& row : rows) {
        e.log.clear();
        f.log.clear();
        loop.SetFocus(row.target);
        EXPECT_EQ(loop.GetInput().GetFocus(), row.after) << "row " << n;
        EXPECT_EQ(e.log, row.eLog) << "row " << n;
        EXPECT_EQ(f.log, row.fLog) << "row " << n;
        ++n;
    }
}

TEST_F(Input, KeysGoToTheFocusedEditAndOtherwiseToTheKeyTarget)
{
    // Not among the root's children, so the pointer can't reach it; keys come to it just because
    // it is the key target.
    SpySurface target(root.get(), 0, 0, 1, 1);
    loop.SetKeyTarget(&target);
    Send(Key(true, SDLK_a));
    Send(Key(false, SDLK_a));
    EXPECT_EQ(target.log, (std::vector<std::string>{"down 97", "up 97"}));

    PressAt(210, 115); // focus the edit
    target.log.clear();
    edit->log.clear();
    Send(Key(true, SDLK_b));
    Send(Key(false, SDLK_b));
    EXPECT_EQ(edit->log, (std::vector<std::string>{"down 98", "up 98"}));
    EXPECT_STREQ(edit->GetEditText(), "b");
    EXPECT_TRUE(target.log.empty());

    // Hiding the dialog posts 1003: the edit loses the focus and keys go to the target again.
    dialog->SetVisible(false);
    // Hiding alone does not move the focus; the dispatcher does so when this pass handles the
    // posted event.
    loop.PollOnce();
    EXPECT_EQ(loop.GetInput().GetFocus(), nullptr);
    EXPECT_FALSE(edit->HasFocus());
    EXPECT_EQ(edit->log.back(), "focus out");
    Send(Key(true, SDLK_c));
    EXPECT_EQ(target.log, (std::vector<std::string>{"down 99"}));
    EXPECT_STREQ(edit->GetEditText(), "b");

    // A focused surface that is not an edit does not take keys.
    loop.SetFocus(button.get());
    target.log.clear();
    Send(Key(true, SDLK_d));
    EXPECT_EQ(target.log, (std::vector<std::string>{"down 100"}));
    // The target is a local surface, so the dispatcher lets go of it before the test ends.
    loop.SetKeyTarget(nullptr);
    loop.SetFocus(nullptr);
    Send(Key(true, SDLK_e)); // no target: nothing happens
}

// A surface that takes keys with the focus (gui::KeyFocus) gets them, whatever kind it is; the key
// target edit knows whether the keys are its own (it draws its cursor then).
class KeyTaker : public SpySurface, public gui::KeyFocus {
public:
    using SpySurface::SpySurface;
};

TEST_F(Input, KeysGoToAFocusedKeyTakerAndTheKeyTargetKnowsWhenTheyAreItsOwn)
{
    SpyEdit chat(root.get(), 0, 0, 10, 10);
    loop.SetKeyTarget(&chat);
    // HasKeys and HasFocus are separate: the key target has the keys while no focused surface
    // takes them, without having the focus itself.
    EXPECT_TRUE(chat.HasKeys()) << "nothing has the focus";
    EXPECT_FALSE(chat.HasFocus());
    PressAt(210, 115); // focus the dialog's edit
    EXPECT_FALSE(chat.HasKeys()) << "the focused edit has them";
    KeyTaker taker(dialog.get(), 0, 0, 10, 10);
    loop.SetFocus(&taker);
    EXPECT_FALSE(chat.HasKeys());
    chat.log.clear();
    Send(Key(true, SDLK_TAB));
    Send(Key(true, SDLK_x));
    // Tab reaches the focused surface like a letter; the dispatcher does not keep it for moving
    // the focus.
    EXPECT_EQ(taker.log, (std::vector<std::string>{"focus in", "down 9", "down 120"}));
    EXPECT_TRUE(chat.log.empty());
    loop.SetFocus(button.get());
    EXPECT_TRUE(chat.HasKeys()) << "a button takes no keys";
    loop.SetFocus(nullptr);
    EXPECT_TRUE(chat.HasKeys());
    loop.SetKeyTarget(nullptr);
    EXPECT_FALSE(chat.HasKeys()) << "no longer the key target";
}

TEST_F(Input, AFocusRequestForAnEditWithoutTheFocusIsIgnored)
{
    SpyEdit e(dialog.get(), 0, 0, 10, 10);
    loop.SetFocus(edit.get());
    e.OnFocusIn(); // thinks it has the focus, but the dispatcher gave it to the other edit
    // Posts a request to give up the focus that names e. The dispatcher compares it with the
    // surface that really has the focus, so a late request can't take it from another edit.
    e.OnHide();
    loop.PollOnce();
    EXPECT_EQ(loop.GetInput().GetFocus(), edit.get());
    EXPECT_TRUE(edit->HasFocus());
}

// ---- other buttons ----

TEST_F(Input, RightClickOnAButtonInADialogReachesTheRootAndClosesNothing)
{
    Send(Motion(120, 150, 0, 0));
    // Starts the record at the right press, so that an entry from before it can't fail the check.
    root->notes.clear();
    Send(Button(true, SDL_BUTTON_RIGHT, 120, 150));
    Send(Button(false, SDL_BUTTON_RIGHT, 120, 150));
    EXPECT_TRUE(root->notes.empty());
    EXPECT_TRUE(dialog->IsVisible());
    EXPECT_EQ(root->rightClicks, 1) << "passed on by the button and its dialog";
    EXPECT_EQ(loop.GetInput().GetPressed(), nullptr) << "a right press never presses a button";
    Send(Motion(600, 10, 0, 0));
    Send(Button(true, SDL_BUTTON_RIGHT, 600, 10));
    EXPECT_EQ(root->rightClicks, 2) << "on the root itself";
}

TEST_F(Input, MiddleAndWheelButtonsDoNothing)
{
    for (int b : {SDL_BUTTON_MIDDLE, SDL_BUTTON_WHEELUP, SDL_BUTTON_WHEELDOWN}) {
        // A full left click comes first, so the other buttons are tried after the press state has
        // been used, not just on a fresh dispatcher. The notification it causes is then cleared.
        PressAt(120, 150);
        ReleaseAt(120, 150);
        dialog->notes.clear();
        // The pointer goes to the label, where a left press would start a drag; the motion after
        // the release would then show as x = 110.
        Send(Motion(115, 115, 0, 0));
        Send(Button(true, b, 115, 115));
        Send(Button(false, b, 115, 115));
        Send(Motion(125, 125, 10, 10));
        EXPECT_EQ(dialog->GetX(), 100) << b;
        EXPECT_TRUE(dialog->IsVisible()) << b;
        EXPECT_TRUE(dialog->notes.empty()) << b;
    }
}

TEST_F(Input, ALeftPressOnASelectableMenuEntryClicksIt)
{
    gui::Menu menu(root.get());
    auto* item = new Spy<gui::MenuItem>(&menu, "Entry", nullptr);
    // The test does not delete the entry, so the menu has to own it. Its log is still read after
    // the click has closed the menu, so closing must hide the entries and not destroy them.
    item->SetAutoDelete(true);
    item->SetWidth(50, false);
    item->SetHeight(14, false);
    item->SetCommand(5);
    menu.AddItem(item);
    // Comes after the last AddItem, since the entry gets its place here, and before the pointer is
    // aimed at it.
    menu.Layout();
    menu.SetX(500);
    menu.SetY(20);
    root->AddChild(&menu);
    root->UpdatePositions();
    Send(Motion(510, 27, 0, 0));
    SDL_Event press = Button(true, SDL_BUTTON_LEFT, 510, 27);
    // Skips the loop pass so that Commands can still find the posted command 5.
    loop.DispatchEvent(&press);
    EXPECT_EQ(item->log, (std::vector<std::string>{"enter", "move 510,27 0,0", "click"}));
    EXPECT_FALSE(menu.IsVisible()) << "the chain closed";
    EXPECT_EQ(Commands(5), 1);
    EXPECT_EQ(loop.GetInput().GetMoving(), nullptr);
}

// A press of any button outside a surface that closes on outside clicks closes it (a menu with
// its whole chain); a press inside it, or inside a submenu it owns, leaves it open.
TEST_F(Input, APressOutsideAnOpenMenuClosesItAndStillReachesWhatIsUnderThePointer)
{
    gui::Menu menu(root.get());
    auto* item = new Spy<gui::MenuItem>(&menu, "Entry", nullptr);
    item->SetAutoDelete(true);
    item->SetWidth(50, false);
    item->SetHeight(14, false);
    // A press on a selectable entry closes the whole chain by itself. An entry that can't be
    // selected leaves the outside-click rule as the one thing that could close the menu here.
    item->SetSelectable(false);
    menu.AddItem(item);
    menu.Layout();
    menu.SetX(500);
    menu.SetY(20);
    menu.SetClosesOnOutsideClick(true);
    root->AddChild(&menu);
    gui::Menu submenu(root.get());
    auto* inner = new Spy<gui::MenuItem>(&submenu, "Inner", nullptr);
    inner->SetAutoDelete(true);
    inner->SetWidth(50, false);
    inner->SetHeight(14, false);
    inner->SetSelectable(false);
    submenu.AddItem(inner);
    submenu.Layout();
    submenu.SetClosesOnOutsideClick(true);
    root->AddChild(&submenu);
    // An ordinary dialog that closes on outside clicks, as the Escape menu does.
    Box escapeMenu(root.get(), 10, 300, 100, 60);
    escapeMenu.SetClosesOnOutsideClick(true);
    root->AddChild(&escapeMenu);

    // Each surface is judged by itself: a press in the escape menu is outside the popup menu and
    // closes that, while the escape menu stays open. The submenu counts as part of the menu that
    // opened it.
    struct Row {
        const char* name;
        int button;
        int x, y;
        bool menuOpen;
        bool escapeOpen;
    } rows[] = {
        {"left press in the menu", SDL_BUTTON_LEFT, 510, 27, true, false},
        {"left press in its submenu", SDL_BUTTON_LEFT, 560, 27, true, false},
        {"left press in the escape menu", SDL_BUTTON_LEFT, 20, 310, false, true},
        {"left press on the background", SDL_BUTTON_LEFT, 300, 20, false, false},
        {"left press in another dialog", SDL_BUTTON_LEFT, 450, 350, false, false},
        {"right press on the background", SDL_BUTTON_RIGHT, 300, 20, false, false},
        {"middle press", SDL_BUTTON_MIDDLE, 300, 20, false, false},
        {"the wheel is no click", SDL_BUTTON_WHEELUP, 300, 20, true, true},
    };
    for (const Row& row : rows) {
        // Opens everything again, as the row before may have closed it. The submenu is opened at x
        // = 554, so the press at (560, 27) falls in it and the one at (510, 27) in the menu.
        menu.SetVisible(true);
        escapeMenu.SetVisible(true);
        menu.OpenSubmenu(&submenu, 554, 20);
        root->UpdatePositions();
        guitest::DrainEvents();
        root->notes.clear();
        root->rightClicks = 0;
        Send(Motion(row.x, row.y, 0, 0));
        Send(Button(true, row.button, row.x, row.y));
        Send(Button(false, row.button, row.x, row.y));
        EXPECT_EQ(menu.IsVisible(), row.menuOpen) << row.name;
        EXPECT_EQ(submenu.IsVisible(), row.menuOpen) << row.name << ": the submenu goes with its menu";
        EXPECT_EQ(escapeMenu.IsVisible(), row.escapeOpen) << row.name;
        // Closing the menus must not use up the press: the background still gets it, once.
        if (row.button == SDL_BUTTON_RIGHT) {
            EXPECT_EQ(root->rightClicks, 1) << row.name << ": the press goes on";
        }
    }
    menu.CloseChain();
    root->RemoveChild(&escapeMenu);
    root->RemoveChild(&submenu);
    root->RemoveChild(&menu);
}

// ---- destroyed surfaces ----

TEST_F(Input, SurfacesDestroyedWhileRememberedAreNeverUsed)
{
    // Hovered, then destroyed: the next motion neither leaves it nor crashes.
    auto* hovered = new SpySurface(root.get(), 0, 0, 50, 50);
    root->AddChild(hovered);
    root->UpdatePositions();
    Send(Motion(10, 10, 0, 0));
    EXPECT_EQ(loop.GetInput().GetHover(), hovered);
    // Deleted without RemoveChild, so its end alone must take it out of the tree and out of the
    // dispatcher's hover.
    delete hovered;
    Send(Motion(20, 20, 10, 10));
    EXPECT_EQ(loop.GetInput().GetHover(), root.get());

    // Pressed, then destroyed: motion and release do nothing.
    PressAt(120, 150);
    EXPECT_EQ(loop.GetInput().GetPressed(), button.get());
    // The press is still held at this point, so the release has to find that there is no pressed
    // button left.
    button.reset();
    Send(Motion(400, 150, 280, 0));
    ReleaseAt(400, 150);
    EXPECT_EQ(Activations(), 0);

    // Focused, then destroyed: keys go to the key target.
    SpySurface target(root.get(), 0, 0, 1, 1);
    loop.SetKeyTarget(&target);
    PressAt(210, 115);
    EXPECT_EQ(loop.GetInput().GetFocus(), edit.get());
    dialog->SetVisible(false); // posts 1003 naming the edit
    edit.reset();              // destroyed before the request is handled
    // The queue is worked in order, so this pass meets the request naming the destroyed edit first
    // and the key after it.
    Send(Key(true, SDLK_x));
    EXPECT_EQ(target.log, (std::vector<std::string>{"down 120"}));
    dialog->SetVisible(true);
    loop.PollOnce();

    // Being moved, then destroyed.
    PressAt(115, 115);
    EXPECT_EQ(loop.GetInput().GetMoving(), dialog.get());
    label.reset();
    dialog.reset();
    // The drag was not released before the dialog went, so the motion and the release both arrive
    // without a dialog to move.
    Send(Motion(130, 130, 15, 15));
    ReleaseAt(130, 130);
    EXPECT_EQ(loop.GetInput().GetMoving(), nullptr);

    // Being resized, then destroyed.
    PressAt(490, 390); // the other dialog's grip
    EXPECT_EQ(loop.GetInput().GetResizing(), other.get());
    other.reset();
    Send(Motion(500, 400, 10, 10));
    ReleaseAt(500, 400);
    EXPECT_EQ(loop.GetInput().GetResizing(), nullptr);

    // The key target, destroyed.
    {
        SpySurface shortLived(root.get(), 0, 0, 1, 1);
        // The surface ends with the block while it is still the key target, so the dispatcher has
        // to drop it without being told by SetKeyTarget.
        loop.SetKeyTarget(&shortLived);
    }
    // With neither a focus nor a target left, the key goes nowhere.
    Send(Key(true, SDLK_y));
    EXPECT_EQ(loop.GetInput().GetKeyTarget(), nullptr);
    loop.PollOnce();
}

} // namespace
