// gui::Surface as a tree: indices and raising, ownership, geometry, inherited properties, moving,
// hit testing, alpha, popups and what destruction leaves behind.
#include "client/gui/Surface.h"

#include "client/gui/InputState.h"
#include "client/gui/PackedRect.h"
#include "tests/client/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using gui::InputState;
using gui::Surface;
using guitest::DrainEvents;
using guitest::UserEvents;

namespace {

// Counts its own destruction.
class Probe : public Surface {
public:
    Probe(Surface* parent, int* deaths, short w = 10, short h = 10)
        : Surface(parent, 0, 0, w, h), m_deaths(deaths)
    {
    }
    // Runs for a delete by the tree and for a stack object going out of scope alike, so tests read
    // the counter while the stack probes are still alive.
    ~Probe() override { ++*m_deaths; }

private:
    // Not owned. The counter must outlive the probe, so tests declare it first.
    int* m_deaths;
};

// Records the notifications it receives and the calls the tree makes on it.
class Recorder : public Surface {
public:
    Recorder(Surface* parent, short x, short y, short w, short h) : Surface(parent, x, y, w, h) {}
    // Does not pass the notification on, so it ends at this level and the host's list holds just
    // what its children sent.
    void Notify(Notification* n) override { notes.push_back(*n); }
    void OnShow() override { ++shows; }
    void OnHide() override { ++hides; }
    void OnClose() override
    {
        ++closes;
        // The base version is what notifies the parent. Without this call the closes would be
        // counted, but the host would receive no NotifyClose.
        Surface::OnClose();
    }
    std::vector<Notification> notes;
    int shows = 0;
    int hides = 0;
    int closes = 0;
};

// A plain root of 640x480 that is neither redrawn nor drained in the setup. Tests that count
// events therefore drain the queue themselves just before the step they look at.
class SurfaceTree : public guitest::ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        root = std::make_unique<Surface>(m_control.get(), 0, 0, 640, 480);
    }
    void TearDown() override
    {
        // Released before the base teardown because it was built on m_control.
        root.reset();
        ScreenTest::TearDown();
    }
    std::unique_ptr<Surface> root;
};

TEST_F(SurfaceTree, IdsAreSerialAndNeverReused)
{
    // Reads the next id without using it up. The checks are relative to it, since surfaces made
    // earlier in the same run have already taken ids.
    int first = Surface::PeekNextId();
    Surface a(root.get(), 0, 0, 1, 1);
    int second;
    {
        Surface b(root.get(), 0, 0, 1, 1);
        second = b.GetId();
    }
    // b is gone by now, but its id is not handed out again, so c gets first + 2. The constructor
    // without a size takes an id like the others.
    Surface c(root.get());
    EXPECT_EQ(a.GetId(), first);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(c.GetId(), first + 2);
}

TEST_F(SurfaceTree, IndicesAreGivenOnAddAndKeptWhenRaising)
{
    Surface a(root.get(), 0, 0, 10, 10);
    Surface b(root.get(), 0, 0, 10, 10);
    Surface c(root.get(), 0, 0, 10, 10);
    // Names the root as its parent but is not added, so the root's list does not contain it.
    Surface stranger(root.get(), 0, 0, 10, 10);
    root->AddChild(&a);
    root->AddChild(&b);
    root->AddChild(&c);
    EXPECT_EQ(a.GetIndex(), 1);
    EXPECT_EQ(b.GetIndex(), 2);
    EXPECT_EQ(c.GetIndex(), 3);
    EXPECT_EQ(a.GetParent(), root.get());

    using List = std::vector<Surface*>;
    // The end of the list is the front: later entries are drawn over earlier ones and are hit
    // first.
    root->BringToFront(&c);
    EXPECT_EQ(root->GetChildren(), (List{&a, &b, &c})) << "already last";
    root->BringToFront(&stranger);
    EXPECT_EQ(root->GetChildren(), (List{&a, &b, &c})) << "not a child";
    // Moves a from the start to the end and keeps the order of the others: a b c becomes b c a.
    // Raising b next gives c a b.
    root->BringToFront(&a);
    EXPECT_EQ(root->GetChildren(), (List{&b, &c, &a}));
    b.Raise();
    EXPECT_EQ(root->GetChildren(), (List{&c, &a, &b}));
    // An index is the number given on adding, counted from 1, and not a position in the list.
    // After the raises a is second in the list but still has index 1.
    EXPECT_EQ(a.GetIndex(), 1);
    EXPECT_EQ(b.GetIndex(), 2);
    EXPECT_EQ(c.GetIndex(), 3);
    root->Raise(); // no parent: nothing
}

TEST_F(SurfaceTree, RemoveChildDeletesOnlyAutoDeleteChildren)
{
    int deaths = 0;
    // On the heap because the tree will delete it. A stack object like kept must not be set to
    // auto-delete.
    Probe* owned = new Probe(root.get(), &deaths);
    Probe kept(root.get(), &deaths);
    owned->SetAutoDelete(true);
    root->AddChild(owned);
    root->AddChild(&kept);
    root->RemoveChild(owned);
    EXPECT_EQ(deaths, 1);
    // kept leaves the list but stays alive, so the count does not change and the variable can
    // still be used below.
    root->RemoveChild(&kept);
    EXPECT_EQ(deaths, 1);
    EXPECT_TRUE(root->GetChildren().empty());
    root->RemoveChild(&kept); // absent: nothing
}

TEST_F(SurfaceTree, DestroyingAParentDeletesAutoDeleteChildrenOnceAndOrphansTheRest)
{
    int deaths = 0;
    // Built with the root as its parent, but AddChild below makes it a child of the inner parent,
    // which dies first.
    Probe kept(root.get(), &deaths);
    Probe* provisional = new Probe(nullptr, &deaths);
    {
        Surface parent(root.get(), 0, 0, 50, 50);
        Probe* owned = new Probe(&parent, &deaths);
        owned->SetAutoDelete(true);
        parent.AddChild(owned);
        parent.AddChild(owned); // added twice: still deleted once
        parent.AddChild(&kept);
        // SetParent alone sets the pointer and adds no list entry, so the parent's destructor
        // cannot find this surface by walking its children.
        provisional->SetParent(&parent); // names it without being in its list
    }
    EXPECT_EQ(deaths, 1);
    // kept outlives the parent. A pointer left behind would be followed by the next call that
    // looks up a colour, a border or the root.
    EXPECT_EQ(kept.GetParent(), nullptr) << "no pointer to the destroyed parent remains";
    EXPECT_EQ(provisional->GetParent(), nullptr);
    // It was in no list when the parent died, so nothing deleted it and the test has to.
    delete provisional;
    EXPECT_EQ(deaths, 2);
}

TEST_F(SurfaceTree, ADestroyedChildLeavesItsParentsList)
{
    Surface a(root.get(), 0, 0, 10, 10);
    root->AddChild(&a);
    {
        Surface b(root.get(), 0, 0, 10, 10);
        root->AddChild(&b);
        // b counts while it lives. Its destructor then takes it out of the root's list without a
        // call to RemoveChild.
        EXPECT_EQ(root->GetChildren().size(), 2u);
    }
    EXPECT_EQ(root->GetChildren(), std::vector<Surface*>{&a});

    // A child added twice leaves no entry behind: the root is still drawn, hit and positioned.
    {
        Surface twice(root.get(), 5, 5, 10, 10);
        root->AddChild(&twice);
        root->AddChild(&twice);
        EXPECT_EQ(root->GetChildren().size(), 3u);
    }
    EXPECT_EQ(root->GetChildren(), std::vector<Surface*>{&a});
    // These three calls walk the child list, so an entry still pointing at the destroyed surface
    // would be followed here.
    root->UpdatePositions();
    // (7, 7) lay inside both surfaces, and the destroyed one was on top. Now a, which covers 0 to
    // 9, is found.
    EXPECT_EQ(root->HitTest(7, 7), &a);
    root->BlitTo(0, 0);

    // Removing an auto-delete child added twice deletes it, and its other entry goes with it.
    Surface* owned = new Surface(root.get(), 0, 0, 10, 10);
    owned->SetAutoDelete(true);
    root->AddChild(owned);
    root->AddChild(owned);
    root->RemoveChild(owned);
    EXPECT_EQ(root->GetChildren(), std::vector<Surface*>{&a});
}

TEST_F(SurfaceTree, ScreenPositionsAddTheParentsBorder)
{
    Surface parent(root.get(), 100, 50, 200, 100);
    // Children are placed inside the border, so it shifts the child but not the parent itself.
    parent.SetBorder(2);
    Surface child(&parent, 10, 5, 20, 20);
    root->AddChild(&parent);
    parent.AddChild(&child);
    root->UpdatePositions();
    // 100 + 2 + 10 = 112 across and 50 + 2 + 5 = 57 down.
    EXPECT_EQ(child.GetScreenX(), 112);
    EXPECT_EQ(child.GetScreenY(), 57);
    EXPECT_EQ(parent.GetScreenX(), 100);
    SDL_Rect r;
    child.GetRect(&r);
    EXPECT_TRUE(guitest::SameRect(r, guitest::R(112, 57, 20, 20))) << guitest::RectText(r);
}

TEST_F(SurfaceTree, BordersAreInheritedAndClientRectsFollowThem)
{
    Surface parent(root.get(), 0, 0, 100, 60);
    Surface plain(&parent, 0, 0, 40, 20);
    Surface own(&parent, 0, 0, 40, 20);
    root->AddChild(&parent);
    parent.AddChild(&plain);
    parent.AddChild(&own);
    // Setting a border, even a thin one, makes it the surface's own, so the 3 set on the parent
    // later does not replace it.
    own.SetBorder(1);
    EXPECT_EQ(plain.GetBorder(), 0);
    EXPECT_TRUE(guitest::SameRect(*plain.GetClientRect(), guitest::R(0, 0, 40, 20)));

    parent.SetBorder(3);
    EXPECT_EQ(plain.GetBorder(), 3);
    // A border of 3 takes 6 off both sizes: 100 - 6 = 94 and 60 - 6 = 54. The plain child inherits
    // it and gets 34 by 14, while own keeps its border of 1 and gets 38 by 18.
    EXPECT_TRUE(guitest::SameRect(*parent.GetClientRect(), guitest::R(3, 3, 94, 54)));
    EXPECT_TRUE(guitest::SameRect(*plain.GetClientRect(), guitest::R(3, 3, 34, 14)));
    EXPECT_TRUE(guitest::SameRect(*own.GetClientRect(), guitest::R(1, 1, 38, 18)));

    plain.SetWidth(50, false);
    // The client rectangle follows the new width at once, 50 - 6 = 44, although the image has not
    // been remade. The screen rectangle keeps the full width.
    EXPECT_EQ(plain.GetClientRect()->w, 44);
    EXPECT_EQ(plain.GetScreenRect()->w, 50);
}

TEST_F(SurfaceTree, ColoursAreInheritedAndSwappedByInversion)
{
    const Uint32 bg = 0x11, fg = 0x22, ownBg = 0x33, ownFg = 0x44;
    Surface grand(root.get(), 0, 0, 10, 10);
    grand.SetBgColor(bg);
    grand.SetFgColor(fg);

    // An inverted surface answers a question for one colour with the other. It takes its own value
    // if it has one, and otherwise asks its parent for that other colour. With just its own
    // background set, GetBgColor gives the parent's foreground 0x22 and GetFgColor gives its own
    // 0x33.
    struct Row {
        const char* name;
        bool parentInverted, childInverted, childOwnBg, childOwnFg;
        Uint32 expectBg, expectFg;
    } rows[] = {
        {"inherited", false, false, false, false, bg, fg},
        {"inverted, no colours: parent's fg as bg", false, true, false, false, fg, bg},
        {"inverted, own bg only", false, true, true, false, fg, ownBg},
        {"inverted, own fg only", false, true, false, true, ownFg, bg},
        {"inverted, both own", false, true, true, true, ownFg, ownBg},
        {"own colours", false, false, true, true, ownBg, ownFg},
        {"inverted ancestor swaps what is inherited", true, false, false, false, fg, bg},
        {"both inverted", true, true, false, false, bg, fg},
    };
    for (const Row& row : rows) {
        // Neither p nor c is added to a list. The lookup goes up through the parent pointer, which
        // the constructor has already set.
        Surface p(&grand, 0, 0, 10, 10);
        Surface c(&p, 0, 0, 10, 10);
        // Inversion applies at each level, so when p and c are both inverted the two swaps cancel
        // out and c shows the original colours.
        p.SetInverted(row.parentInverted);
        c.SetInverted(row.childInverted);
        if (row.childOwnBg) {
            c.SetBgColor(ownBg);
        }
        if (row.childOwnFg) {
            c.SetFgColor(ownFg);
        }
        EXPECT_EQ(c.GetBgColor(), row.expectBg) << row.name;
        EXPECT_EQ(c.GetFgColor(), row.expectFg) << row.name;
    }
    Surface lonely(root.get(), 0, 0, 1, 1);
    // The constructor set the root as parent, so it is removed to reach the end of the lookup.
    // Without a parent or a value of its own, a surface reports 0 and no font, inverted or not.
    lonely.SetParent(nullptr);
    EXPECT_EQ(lonely.GetBgColor(), 0u);
    lonely.SetInverted(true);
    EXPECT_EQ(lonely.GetBgColor(), 0u);
    EXPECT_EQ(lonely.GetFgColor(), 0u);
    EXPECT_EQ(lonely.GetBorderColor(), 0u);
    EXPECT_EQ(lonely.GetFont(), nullptr);
}

TEST_F(SurfaceTree, MoveByStaysInsideTheParent)
{
    // The child starts at (10, 10) in a parent of 200x100. The limits come from the sizes: 200 -
    // 50 = 150 across and 100 - 20 = 80 down.
    struct Row {
        const char* name;
        short w, h, dx, dy, x, y;
    } rows[] = {
        {"inside", 50, 20, 5, 5, 15, 15},
        {"past left", 50, 20, -100, 0, 0, 10},
        {"past top", 50, 20, 0, -100, 10, 0},
        {"past right", 50, 20, 500, 0, 150, 10},
        {"past bottom", 50, 20, 0, 500, 10, 80},
        {"larger than parent: right clamp wins", 300, 20, 0, 0, -100, 10},
    };
    Surface parent(root.get(), 20, 30, 200, 100);
    root->AddChild(&parent);
    for (const Row& row : rows) {
        Surface child(&parent, 10, 10, row.w, row.h);
        parent.AddChild(&child);
        root->UpdatePositions();
        // Drops what building and adding the child may have posted, so the counts below belong to
        // MoveBy.
        DrainEvents();
        child.MoveBy(root.get(), row.dx, row.dy);
        EXPECT_EQ(child.GetX(), row.x) << row.name;
        EXPECT_EQ(child.GetY(), row.y) << row.name;
        EXPECT_EQ(child.GetScreenX(), 20 + row.x) << row.name << ": the parent updated positions";
        auto events = DrainEvents();
        auto old = UserEvents(events, 1002);
        ASSERT_EQ(old.size(), 1u) << row.name;
        // The damage is the rectangle the child has left, in screen coordinates: 20 + 10 = 30 and
        // 30 + 10 = 40. The new place is covered by the child's own repaint request below.
        SDL_Rect r = gui::UnpackRectWords(old[0].user.data1, old[0].user.data2);
        EXPECT_TRUE(guitest::SameRect(r, guitest::R(30, 40, row.w, row.h)))
            << row.name << guitest::RectText(r);
        auto self = UserEvents(events, 1001);
        // One request per move, also in the last row, where both deltas are zero.
        ASSERT_EQ(self.size(), 1u) << row.name;
        EXPECT_EQ(self[0].user.data1, &child) << row.name;
        // The child is a stack object in the loop and the parent is reused, so it is taken out
        // before the next row.
        parent.RemoveChild(&child);
    }
}

TEST_F(SurfaceTree, PopupsMoveWithTheirOwnerByTheSameUnclampedDeltas)
{
    Surface menu(root.get(), 600, 10, 30, 30);
    Surface sub(root.get(), 630, 10, 30, 30);
    root->AddChild(&menu);
    root->AddChild(&sub);
    // The popup stays a child of the root. Attaching adds a second link, from owner to popup,
    // which MoveBy follows.
    menu.AttachPopup(&sub);
    menu.MoveBy(root.get(), -20, 5);
    EXPECT_EQ(menu.GetX(), 580);
    EXPECT_EQ(sub.GetX(), 610) << "moved by -20 as well";
    // The menu would reach 680 and stops at 610. The popup gets the same 100, would reach 710 and
    // is held by the same limit, so the two end up on top of each other.
    menu.MoveBy(root.get(), 100, 0);
    EXPECT_EQ(menu.GetX(), 610) << "clamped at 640 - 30";
    EXPECT_EQ(sub.GetX(), 610) << "the popup gets the same clamp of its own";
}

TEST_F(SurfaceTree, HitTestFindsTheTopmostVisibleSurface)
{
    Surface low(root.get(), 10, 10, 100, 100);
    Surface high(root.get(), 50, 50, 100, 100);
    Surface inner(&low, 0, 0, 20, 20);
    // Covers 100 to 149 on the screen, while low ends at 109, so just a small corner of it lies
    // inside its parent.
    Surface outside(&low, 90, 90, 50, 50); // sticks out of low
    root->AddChild(&low);
    root->AddChild(&high);
    low.AddChild(&inner);
    low.AddChild(&outside);
    root->UpdatePositions();

    EXPECT_EQ(root->HitTest(60, 60), &high) << "overlap: the one added last";
    EXPECT_EQ(root->HitTest(15, 15), &inner);
    EXPECT_EQ(root->HitTest(9, 9), root.get()) << "nothing there";
    EXPECT_EQ(root->HitTest(10, 10), &inner) << "left and top edges are inside";
    // high covers columns 50 to 149, so x = 150 is the first one outside.
    EXPECT_EQ(root->HitTest(150, 60), root.get()) << "right edge is outside";
    low.Raise();
    EXPECT_EQ(root->HitTest(60, 60), &low);
    EXPECT_EQ(root->HitTest(105, 105), &outside);
    // (120, 120) is inside the child but outside low. The parent's rectangle is tested first, so
    // the search leaves low without asking its children and goes on to high.
    EXPECT_EQ(root->HitTest(120, 120), &high) << "outside low's rectangle its child is not found";
    low.SetVisible(false);
    EXPECT_EQ(root->HitTest(60, 60), &high) << "hidden: what lies under it";
    // inner is still marked visible, but hiding its parent takes it out of the search as well.
    EXPECT_EQ(root->HitTest(15, 15), root.get());
}

TEST_F(SurfaceTree, AlphaIsPassedDownButOwnAlphaIsKept)
{
    Surface parent(root.get(), 0, 0, 50, 50);
    Surface own(&parent, 0, 0, 10, 10);
    Surface plain(&parent, 0, 0, 10, 10);
    Surface grandchild(&own, 0, 0, 5, 5);
    parent.AddChild(&own);
    parent.AddChild(&plain);
    own.AddChild(&grandchild);
    // This makes the alpha own's property, so the later call on the parent passes it by.
    own.SetAlpha(50, false);
    parent.SetAlpha(100, true);
    EXPECT_EQ(parent.GetAlpha(), 100);
    EXPECT_EQ(plain.GetAlpha(), 100);
    // HasAlpha tells an own value from one passed down: plain reports 100 but did not set it
    // itself.
    EXPECT_FALSE(plain.HasAlpha());
    EXPECT_EQ(own.GetAlpha(), 50);
    EXPECT_EQ(grandchild.GetAlpha(), 100) << "descendants of an own-alpha surface still receive it";
    // The flag makes SDL apply the surface's alpha when the image is blitted.
    EXPECT_TRUE(own.GetSDLSurface()->flags & SDL_SRCALPHA);
    parent.SetAlpha(30, false);
    // The value was stored in the child when it was passed down. Unlike a colour, it is not looked
    // up in the parent on each read, so the parent's change to 30 does not show.
    EXPECT_EQ(plain.GetAlpha(), 100) << "children false: not passed on";
}

TEST_F(SurfaceTree, PopupsAttachOnceDetachAndRefuseCycles)
{
    Surface a(root.get(), 0, 0, 10, 10);
    Surface b(root.get(), 0, 0, 10, 10);
    Surface c(root.get(), 0, 0, 10, 10);
    a.AttachPopup(&b);
    a.AttachPopup(&b);
    EXPECT_EQ(a.GetPopups().size(), 1u);
    EXPECT_EQ(b.GetOwner(), &a);
    b.AttachPopup(&c);
    // a owns b and b owns c, so a under c would make a ring, and a walk along the popups such as
    // CloseAllPopups would not end.
    c.AttachPopup(&a); // would close a cycle
    EXPECT_TRUE(c.GetPopups().empty());
    // The shortest cycle. b keeps its one popup, c, and does not become its own.
    b.AttachPopup(&b);
    EXPECT_EQ(b.GetPopups().size(), 1u);
    a.DetachPopup(&c); // not a's popup
    EXPECT_EQ(c.GetOwner(), &b);

    // Attaching to another owner moves the popup.
    c.AttachPopup(&b);
    EXPECT_TRUE(c.GetPopups().empty()) << "b owns c: refused";
    Surface d(root.get(), 0, 0, 10, 10);
    // A popup has one owner at a time, so attaching c to d also takes it off b's list.
    d.AttachPopup(&c);
    EXPECT_EQ(c.GetOwner(), &d);
    EXPECT_TRUE(b.GetPopups().empty());

    a.DetachAllPopups();
    EXPECT_TRUE(a.GetPopups().empty());
    EXPECT_EQ(b.GetOwner(), nullptr);
}

TEST_F(SurfaceTree, CloseAllPopupsClosesTheChainAndDetachAllPopupsUndoesIt)
{
    Recorder host(root.get(), 0, 0, 640, 480);
    Recorder top(&host, 0, 0, 10, 10);
    Recorder mid(&host, 0, 0, 10, 10);
    Recorder last(&host, 0, 0, 10, 10);
    // The three are siblings under host, so their close notifications all arrive there and show
    // the order of closing.
    host.AddChild(&top);
    host.AddChild(&mid);
    host.AddChild(&last);
    top.AttachPopup(&mid);
    mid.AttachPopup(&last);
    top.CloseAllPopups();
    EXPECT_EQ(top.closes + mid.closes + last.closes, 3);
    ASSERT_EQ(host.notes.size(), 3u);
    // The owner closes first, then its popup, then the popup's popup.
    EXPECT_EQ(host.notes[0].sender, &top);
    EXPECT_EQ(host.notes[1].sender, &mid);
    EXPECT_EQ(host.notes[2].sender, &last);
    EXPECT_EQ(host.notes[2].type, NotifyClose);
    // Closing does not undo the links. One call on the first surface does so for the whole chain,
    // including the link from mid to last.
    top.DetachAllPopups();
    EXPECT_TRUE(top.GetPopups().empty());
    EXPECT_TRUE(mid.GetPopups().empty());
    EXPECT_EQ(mid.GetOwner(), nullptr);
    EXPECT_EQ(last.GetOwner(), nullptr);
}

TEST_F(SurfaceTree, PopupBoundsCoverTheOwnerAndItsPopups)
{
    Surface menu(root.get(), 100, 50, 80, 40);
    Surface sub(root.get(), 180, 60, 60, 100);
    root->AddChild(&menu);
    root->AddChild(&sub);
    root->UpdatePositions();
    menu.AttachPopup(&sub);
    // Starts inside out, with left and top at the screen size and right and bottom at 0, so the
    // first rectangle replaces all four. Later ones can only widen the bounds.
    gui::PopupBounds b = {640, 480, 0, 0};
    menu.GetPopupBounds(&b);
    EXPECT_EQ(b.left, 100);
    EXPECT_EQ(b.top, 50);
    // The right edge comes from the popup, 180 + 60 = 240, and so does the bottom, 60 + 100 = 160.
    // Left and top come from the menu.
    EXPECT_EQ(b.right, 240);
    EXPECT_EQ(b.bottom, 160);
}

TEST_F(SurfaceTree, DestroyingAPopupOrItsOwnerLeavesNoPointers)
{
    Surface owner(root.get(), 0, 0, 10, 10);
    {
        Surface popup(root.get(), 0, 0, 10, 10);
        // The popup dies first here, and its destructor has to take it off the owner's list. The
        // block below checks the other order.
        owner.AttachPopup(&popup);
    }
    EXPECT_TRUE(owner.GetPopups().empty());
    Surface popup(root.get(), 0, 0, 10, 10);
    {
        Surface shortLived(root.get(), 0, 0, 10, 10);
        shortLived.AttachPopup(&popup);
    }
    EXPECT_EQ(popup.GetOwner(), nullptr);
}

TEST_F(SurfaceTree, DestroyedSurfacesAreForgottenByTheDispatcher)
{
    Surface keep(root.get(), 0, 0, 10, 10);
    Surface* doomed = new Surface(root.get(), 0, 0, 10, 10);
    int id = doomed->GetId();
    InputState state;
    // The same surface is put in five of the slots, so one delete has to clear them all. The key
    // target is another surface and must stay.
    state.SetHover(doomed);
    state.SetFocus(doomed);
    state.SetKeyTarget(&keep);
    state.SetMoving(doomed);
    state.SetResizing(doomed);
    state.SetPressed(doomed);
    EXPECT_TRUE(Surface::IsLive(doomed, id));
    // An address can be reused by a later surface, so both the address and the id have to match.
    EXPECT_FALSE(Surface::IsLive(doomed, id + 1)) << "same address, other id";
    delete doomed;
    // The pointer no longer refers to an object. IsLive has to decide from the address and the id
    // without reading through it.
    EXPECT_FALSE(Surface::IsLive(doomed, id));
    EXPECT_EQ(state.GetHover(), nullptr);
    EXPECT_EQ(state.GetFocus(), nullptr);
    EXPECT_EQ(state.GetMoving(), nullptr);
    EXPECT_EQ(state.GetResizing(), nullptr);
    EXPECT_EQ(state.GetPressed(), nullptr);
    EXPECT_EQ(state.GetKeyTarget(), &keep);
    EXPECT_FALSE(Surface::IsLive(nullptr, 0));
}

TEST_F(SurfaceTree, DeferredSurfacesGetTheirImageWhenSized)
{
    Surface deferred(root.get());
    EXPECT_EQ(deferred.GetSDLSurface(), nullptr);
    EXPECT_EQ(deferred.GetWidth(), 0);
    // With true the image is remade at once, but a height of 0 still leaves nothing to make.
    deferred.SetWidth(30, true);
    EXPECT_EQ(deferred.GetSDLSurface(), nullptr) << "still no height";
    deferred.SetHeight(12, true);
    ASSERT_NE(deferred.GetSDLSurface(), nullptr);
    EXPECT_EQ(deferred.GetSDLSurface()->w, 30);
    EXPECT_EQ(deferred.GetSDLSurface()->h, 12);
}

TEST_F(SurfaceTree, RecreatingPassesTheSizeChangeToAnchoredChildren)
{
    Surface parent(root.get(), 0, 0, 100, 80);
    Surface right(&parent, 70, 10, 10, 10);
    Surface bottom(&parent, 10, 60, 10, 10);
    Surface fixed(&parent, 10, 10, 10, 10);
    right.SetAnchorRight(true);
    bottom.SetAnchorBottom(true);
    parent.AddChild(&right);
    parent.AddChild(&bottom);
    parent.AddChild(&fixed);
    // Both sizes are set with false so that a single RecreateSurface sees the whole change from
    // 100x80 to 130x70.
    parent.SetWidth(130, false);
    parent.SetHeight(70, false);
    EXPECT_EQ(right.GetX(), 70) << "nothing moves before the image is recreated";
    parent.RecreateSurface();
    // Anchored children keep their distance to the edge. right moves by 130 - 100 to 70 + 30 =
    // 100, and bottom by 70 - 80 to 60 - 10 = 50. The other coordinate of each stays as it was.
    EXPECT_EQ(right.GetX(), 100);
    EXPECT_EQ(right.GetY(), 10);
    EXPECT_EQ(bottom.GetX(), 10);
    EXPECT_EQ(bottom.GetY(), 50);
    EXPECT_EQ(fixed.GetX(), 10);
    EXPECT_EQ(fixed.GetY(), 10);
    EXPECT_EQ(parent.GetSDLSurface()->w, 130);
    EXPECT_TRUE(parent.IsDirty());
}

TEST_F(SurfaceTree, SetVisibleTellsDirectChildrenOnlyOnAChange)
{
    Recorder parent(root.get(), 0, 0, 50, 50);
    Recorder child(&parent, 0, 0, 10, 10);
    Recorder grandchild(&child, 0, 0, 5, 5);
    parent.AddChild(&child);
    child.AddChild(&grandchild);
    // Already visible, so the early return means that the child is not told.
    parent.SetVisible(true);
    EXPECT_EQ(child.shows, 0);
    parent.SetVisible(false);
    EXPECT_EQ(child.hides, 1);
    // The child hears of it but its own visible flag does not change, so it passes nothing on to
    // the grandchild.
    EXPECT_EQ(grandchild.hides, 0);
    parent.SetVisible(false);
    EXPECT_EQ(child.hides, 1);
    parent.SetVisible(true);
    EXPECT_EQ(child.shows, 1);
    // These surfaces were not redrawn and so are still dirty, and marking a dirty surface again
    // posts nothing. On a redrawn surface SetVisible does post, as the setter table in
    // SurfaceRenderTest.cpp expects.
    EXPECT_TRUE(guitest::UserEvents(DrainEvents(), 1001).empty()) << "showing posts no repaint";
}

TEST_F(SurfaceTree, SimplePropertiesAreStored)
{
    Surface s(root.get(), 3, 4, 5, 6);
    s.SetName("name");
    s.SetCommand(7);
    s.SetTransparent(true);
    s.SetDraggable(true);
    s.SetResizeGrip(true);
    s.SetSelectable(true);
    EXPECT_STREQ(s.GetName(), "name");
    // A text that was not set reads as an empty string and not as null.
    EXPECT_STREQ(s.GetText(), "");
    EXPECT_EQ(s.GetCommand(), 7);
    EXPECT_TRUE(s.IsTransparent() && s.IsDraggable() && s.IsResizeGrip() && s.IsSelectable());
    // s was not added to the root, so the parent named in the constructor is enough to reach the
    // control and the root.
    EXPECT_EQ(s.GetControl(), m_control.get()) << "found through the provisional parent";
    EXPECT_EQ(s.GetRoot(), root.get());
    EXPECT_EQ(root->GetRoot(), root.get());
    // -1 stands for no command. OnActivate then notifies the parent without posting a command
    // event.
    EXPECT_EQ(Surface(root.get(), 0, 0, 1, 1).GetCommand(), -1);
}

} // namespace
