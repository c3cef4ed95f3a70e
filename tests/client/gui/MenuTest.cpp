// gui::Menu and its entries: layout, separators, highlighting, painting, the triangle, submenus
// (created, reused, refused off the screen, replaced) and closing the chain.
#include "client/gui/Menu.h"
#include "client/gui/Font.h"
#include "client/gui/MenuItem.h"
#include "client/gui/PopupMenuItem.h"
#include "client/gui/SeparatorMenuItem.h"

#include "client/gui/PackedRect.h"

#include "tests/client/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using gui::Menu;
using gui::MenuItem;
using gui::Surface;
using guitest::DrainEvents;
using guitest::PixelRgb;
using guitest::RawPixel;
using guitest::Rgb;
using guitest::UserEvents;

namespace {

// Stands in for the main window: hides whatever asks to be closed and records notifications.
class Host : public Surface {
public:
    // The host fills 640 by 480 from the origin, so a child's x and y equal its screen position.
    // The edge test below checks against these two numbers.
    explicit Host(gui::SDLControl* control) : Surface(control, 0, 0, 640, 480) {}
    void Notify(Notification* n) override
    {
        // The notification is copied before anything reacts to it, so a test can read the notes
        // after the call is over and in the order they arrived.
        notes.push_back(*n);
        // Hiding happens here and not in the menu: the tests that expect a closed menu to be
        // invisible depend on this reply to NotifyClose.
        if (n->type == NotifyClose && n->sender != nullptr) {
            n->sender->SetVisible(false);
        }
    }
    std::vector<Notification> notes;
};

// A menu whose popup entries open submenus of one entry each (id 0 gives none).
class TestMenu : public Menu {
public:
    // The font goes to the submenu entries alone. MakeMenu gives its own entries nullptr, so those
    // take the font set on the host.
    TestMenu(Surface* parent, Font* font) : Menu(parent), m_font(font) {}
    Menu* CreateSubmenu(int id) override
    {
        // Counted before the id is looked at, so a refused request counts too. Tests compare the
        // count with 1 to show that a submenu is reused.
        ++creates;
        if (id == 0) {
            return nullptr;
        }
        // The submenu gets this menu's parent, not the menu itself, so the two are siblings and
        // their coordinates can be compared directly.
        Menu* sub = new Menu(GetParent());
        MenuItem* entry = new MenuItem(sub, "Entry " + std::to_string(id), m_font);
        entry->SetAutoDelete(true);
        // The command follows from the id: entry 3 posts 43, which the click test looks for.
        entry->SetCommand(40 + id);
        sub->AddItem(entry);
        // Layout comes after the entry is added, because it sizes the menu around its entries and
        // the caller needs that size to place the submenu.
        sub->Layout();
        lastEntry = entry;
        return sub;
    }
    int creates = 0;
    // Borrowed pointer to the entry made last. It stays usable while the submenu holding that
    // entry lives; hiding the submenu does not end it.
    MenuItem* lastEntry = nullptr;

private:
    Font* m_font;
};

class MenuTest : public guitest::ScreenTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first because the host is built on m_control. The font and color
        // are set on the host before a test makes entries, which inherit them.
        ScreenTest::SetUp();
        font = std::make_unique<Font>(guitest::kFontFile, 12);
        host = std::make_unique<Host>(m_control.get());
        host->SetFont(font.get());
        host->SetFgColor(Surface::WidgetRGB(0, 0, 0));
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the host holds a plain pointer to the font and uses the control,
        // so it goes first. Menus are locals of the test body and are already gone by then.
        host.reset();
        font.reset();
        ScreenTest::TearDown();
    }
    // A menu at (x, y) on the host with a plain entry and popup entries for the given ids.
    std::unique_ptr<TestMenu> MakeMenu(short x, short y, std::vector<int> ids)
    {
        // The caller owns the menu, while the host just gets a plain pointer to it. Child 0 is the
        // plain entry, so the popup entry for ids[i] is child i + 1.
        auto menu = std::make_unique<TestMenu>(host.get(), font.get());
        MenuItem* plain = new MenuItem(menu.get(), "Plain", nullptr);
        // The entry is created with new and not deleted in the tests, so the flag leaves its
        // deletion to the menu. Entries that live on the stack must not get it.
        plain->SetAutoDelete(true);
        menu->AddItem(plain);
        for (int id : ids) {
            auto* popup = new gui::PopupMenuItem(menu.get(), "More " + std::to_string(id), nullptr, id);
            popup->SetAutoDelete(true);
            menu->AddItem(popup);
        }
        menu->Layout();
        menu->SetX(x);
        menu->SetY(y);
        host->AddChild(menu.get());
        // Brings the screen positions up to date after the move and the new parent; the submenu
        // tests compare screen coordinates.
        host->UpdatePositions();
        return menu;
    }
    gui::PopupMenuItem* Popup(Menu* menu, size_t i)
    {
        // Gives null when the child is no popup entry, as for index 0 in menus from MakeMenu. The
        // index itself is not checked.
        return dynamic_cast<gui::PopupMenuItem*>(menu->GetChildren()[i]);
    }
    std::unique_ptr<Font> font;
    std::unique_ptr<Host> host;
};

TEST_F(MenuTest, LayoutSizesEntriesToTheWidestAndTheMenuAroundThem)
{
    Menu menu(host.get());
    EXPECT_EQ(menu.GetBorder(), 2);
    EXPECT_EQ(menu.GetSDLSurface(), nullptr) << "deferred: no image before Layout";
    // Declared after the menu, so the entries are destroyed before it. They are stack objects and
    // therefore are not marked for automatic deletion.
    MenuItem a(&menu, "a", nullptr), b(&menu, "b", nullptr), c(&menu, "c", nullptr);
    short widths[] = {50, 80, 60};
    MenuItem* items[] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
        items[i]->SetWidth(widths[i], false);
        items[i]->SetHeight(14, false);
        menu.AddItem(items[i]);
    }
    // The widest of 50, 80 and 60. Entries stack without gaps: at height 14 they start at 0, 14
    // and 28, not counting the border.
    EXPECT_EQ(menu.GetItemWidth(), 80);
    EXPECT_EQ(a.GetY(), 0);
    EXPECT_EQ(b.GetY(), 14);
    EXPECT_EQ(c.GetY(), 28);
    EXPECT_EQ(c.GetX(), 0);
    // The index counts from 1: b was added second.
    EXPECT_EQ(b.GetIndex(), 2);
    menu.Layout();
    // 80 for the widest entry plus a border of 2 on both sides. The height is 3 * 14 + 2 * 2 = 46.
    EXPECT_EQ(menu.GetWidth(), 84);
    EXPECT_EQ(menu.GetHeight(), 46);
    ASSERT_NE(menu.GetSDLSurface(), nullptr);
    EXPECT_EQ(menu.GetSDLSurface()->w, 84);
    EXPECT_EQ(menu.GetSDLSurface()->h, 46);
    for (MenuItem* item : items) {
        // Layout also stretches the narrower entries to 80, so a highlight spans the full width of
        // the menu.
        EXPECT_EQ(item->GetWidth(), 80);
        ASSERT_NE(item->GetSDLSurface(), nullptr);
        EXPECT_EQ(item->GetSDLSurface()->w, 80);
    }
    menu.Redraw();
    // (0, 0) lies in the border, drawn in the foreground color; (2, 2) is the first pixel inside
    // it.
    EXPECT_EQ(PixelRgb(menu.GetSDLSurface(), 0, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(PixelRgb(menu.GetSDLSurface(), 2, 2), (Rgb{255, 255, 255}));
}

TEST_F(MenuTest, AnEntryIsSizedFromItsText)
{
    MenuItem item(host.get(), "Options", nullptr);
    SDL_Rect size;
    font->TextSize("Options", &size);
    // The text starts at height + 4, and 4 more remain on its right, which together makes height +
    // 8 on top of the text width.
    EXPECT_EQ(item.GetWidth(), size.w + size.h + 8);
    EXPECT_EQ(item.GetHeight(), size.h);
    EXPECT_TRUE(item.IsSelectable());
    EXPECT_EQ(item.GetBorder(), 0);
    EXPECT_EQ(item.GetSDLSurface(), nullptr);
    Font other(guitest::kFontFile, 20);
    MenuItem own(host.get(), "Options", &other);
    EXPECT_GT(own.GetHeight(), item.GetHeight()) << "a given font wins over the inherited one";
}

TEST_F(MenuTest, SeparatorsAreThinLinesThatNeitherHighlightNorClick)
{
    Menu menu(host.get());
    gui::SeparatorMenuItem sep(&menu);
    EXPECT_EQ(sep.GetHeight(), 5);
    EXPECT_FALSE(sep.IsSelectable());
    sep.SetWidth(40, true);
    menu.AddItem(&sep);
    menu.Layout();
    sep.OnMouseEnter();
    EXPECT_FALSE(sep.IsInverted());
    menu.Redraw();
    SDL_Surface* img = sep.GetSDLSurface();
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    // The line is one pixel high, in the middle row of 5, and is inset by 2 at both ends: with
    // width 40 it runs from column 2 to column 37.
    EXPECT_EQ(PixelRgb(img, 2, 2), black);
    EXPECT_EQ(PixelRgb(img, 37, 2), black);
    EXPECT_EQ(PixelRgb(img, 1, 2), white);
    EXPECT_EQ(PixelRgb(img, 38, 2), white);
    EXPECT_EQ(PixelRgb(img, 10, 1), white);
    EXPECT_EQ(PixelRgb(img, 10, 3), white);
}

TEST_F(MenuTest, EntriesHighlightUnderThePointer)
{
    auto menu = MakeMenu(10, 10, {});
    MenuItem* item = dynamic_cast<MenuItem*>(menu->GetChildren()[0]);
    host->Redraw();
    // Drops the events left by the first painting, so that the one counted below comes from the
    // pointer entering.
    DrainEvents();
    item->OnMouseEnter();
    EXPECT_TRUE(item->IsInverted());
    EXPECT_EQ(UserEvents(DrainEvents(), 1001).size(), 1u);
    // The event asking for a repaint is just collected here, not dispatched, so the test must
    // redraw before it reads pixels.
    item->Redraw();
    EXPECT_EQ(PixelRgb(item->GetSDLSurface(), 1, 1), (Rgb{0, 0, 0})) << "highlighted: fg as background";
    // Pixel (1, 1) serves as the background color, which leaves the text as the ink whose left
    // edge is measured.
    SDL_Rect ink = guitest::InkBox(item->GetSDLSurface(), RawPixel(item->GetSDLSurface(), 1, 1),
                                   guitest::Whole(item->GetSDLSurface()));
    EXPECT_GE(ink.x, item->GetHeight() + 4) << "text at height + 4";
    item->OnMouseLeave();
    EXPECT_FALSE(item->IsInverted());
    item->Redraw();
    EXPECT_EQ(PixelRgb(item->GetSDLSurface(), 1, 1), (Rgb{255, 255, 255}));
}

TEST_F(MenuTest, PopupEntriesDrawAnArrowAtTheRight)
{
    auto menu = MakeMenu(10, 10, {1});
    gui::PopupMenuItem* popup = Popup(menu.get(), 1);
    host->Redraw();
    SDL_Surface* img = popup->GetSDLSurface();
    int w = img->w, h = img->h;
    // The arrow sits in the last h columns. With w = 100 and h = 16 the three probes are (88, 8),
    // (98, 8) and (88, 1).
    EXPECT_EQ(PixelRgb(img, w - h + 4, h / 2), (Rgb{0, 0, 0})) << "inside the triangle";
    EXPECT_EQ(PixelRgb(img, w - 2, h / 2), (Rgb{255, 255, 255})) << "right of its tip";
    EXPECT_EQ(PixelRgb(img, w - h + 4, 1), (Rgb{255, 255, 255})) << "above it";
}

TEST_F(MenuTest, APopupEntryOpensItsSubmenuToTheRightAndReusesIt)
{
    auto menu = MakeMenu(100, 50, {1});
    gui::PopupMenuItem* popup = Popup(menu.get(), 1);
    testing::internal::CaptureStdout();
    popup->OnClick(0, 0);
    std::string out = testing::internal::GetCapturedStdout();
    size_t clicked = out.find("PopupMenuItem::OnClick()\n");
    ASSERT_NE(clicked, std::string::npos) << out;
    // The search starts at the first match, so the creation line must come after the click line.
    EXPECT_NE(out.find(" * m_pclSubmenu created\n", clicked), std::string::npos) << out;
    Menu* sub = popup->GetSubmenu();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->GetParent(), host.get());
    // The submenu opens flush with the menu's right edge and level with the clicked entry. Parent
    // and owner differ: the host is its parent, the menu that opened it its owner.
    EXPECT_EQ(sub->GetX(), 100 + menu->GetWidth());
    EXPECT_EQ(sub->GetY(), 50 + popup->GetY());
    EXPECT_EQ(sub->GetScreenX(), 100 + menu->GetWidth());
    EXPECT_TRUE(sub->IsVisible());
    EXPECT_EQ(sub->GetOwner(), menu.get());
    EXPECT_EQ(menu->GetOpenSubmenu(), sub);

    // Hiding leaves the submenu alive inside its entry, so the second click shows the same object
    // and the count stays at 1.
    sub->SetVisible(false);
    testing::internal::CaptureStdout();
    popup->OnClick(0, 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" * m_pclSubmenu exists\n"), std::string::npos) << out;
    EXPECT_EQ(popup->GetSubmenu(), sub);
    EXPECT_TRUE(sub->IsVisible());
    EXPECT_EQ(menu->creates, 1);
}

// Near the right edge the submenu opens on the menu's left; near the bottom it moves up: it lies
// wholly on the screen, also when the menu has moved since the submenu was made.
TEST_F(MenuTest, ASubmenuNearAnEdgeOpensWhollyOnTheScreen)
{
    struct Row {
        const char* name;
        short x, y;
    } rows[] = {
        {"right edge", 590, 50},
        {"bottom edge", 100, 470},
        {"bottom right corner", 600, 460},
        {"room on the right", 100, 50},
    };
    for (const Row& row : rows) {
        auto menu = MakeMenu(row.x, row.y, {1});
        gui::PopupMenuItem* popup = Popup(menu.get(), 1);
        for (int click = 0; click < 2; ++click) {
            // The position is read before the click, since the expected side depends on where the
            // menu stood at that moment.
            const int mx = menu->GetX();
            testing::internal::CaptureStdout();
            popup->OnClick(0, 0);
            testing::internal::GetCapturedStdout();
            Menu* sub = popup->GetSubmenu();
            ASSERT_NE(sub, nullptr) << row.name;
            EXPECT_TRUE(sub->IsVisible()) << row.name;
            EXPECT_GE(sub->GetScreenX(), 0) << row.name;
            EXPECT_GE(sub->GetScreenY(), 0) << row.name;
            EXPECT_LE(sub->GetScreenX() + sub->GetWidth(), 640) << row.name;
            EXPECT_LE(sub->GetScreenY() + sub->GetHeight(), 480) << row.name;
            bool right = sub->GetX() == menu->GetX() + menu->GetWidth();
            bool left = sub->GetX() + sub->GetWidth() == menu->GetX();
            EXPECT_TRUE(right || left) << row.name << ": beside the menu";
            // The right side must be taken exactly when the submenu fits there. For a menu at 100
            // with both widths 70 the sum is 240, so right; at 590 it is 730, so left.
            EXPECT_EQ(right, mx + menu->GetWidth() + sub->GetWidth() <= 640) << row.name;
            // The menu moves to the other corner; the next click places the same submenu anew.
            menu->SetX(static_cast<short>(630 - row.x > 0 ? 630 - row.x : 0));
        }
        EXPECT_EQ(menu->creates, 1) << row.name << ": made once";
    }
}

TEST_F(MenuTest, NoSubmenuFromTheMenuIsReported)
{
    // Id 0 makes CreateSubmenu return null; the click must print this and leave the menu without
    // an open submenu.
    auto menu = MakeMenu(10, 10, {0});
    testing::internal::CaptureStdout();
    Popup(menu.get(), 1)->OnClick(0, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" * m_pclSubmenu NULL\n"), std::string::npos) << out;
    EXPECT_EQ(menu->GetOpenSubmenu(), nullptr);
}

TEST_F(MenuTest, OpeningAnotherSubmenuHidesThePreviousAndRepaintsItsArea)
{
    auto menu = MakeMenu(10, 10, {1, 2});
    gui::PopupMenuItem* first = Popup(menu.get(), 1);
    gui::PopupMenuItem* second = Popup(menu.get(), 2);
    first->OnClick(0, 0);
    Menu* one = first->GetSubmenu();
    SDL_Rect area;
    // The area is taken while the first submenu is still open, and the queue is emptied
    // afterwards, so a matching repaint request must stem from the second click.
    one->GetRect(&area);
    DrainEvents();
    second->OnClick(0, 0);
    Menu* two = second->GetSubmenu();
    EXPECT_FALSE(one->IsVisible());
    EXPECT_EQ(one->GetOwner(), nullptr);
    EXPECT_TRUE(two->IsVisible());
    // The list holds the new submenu alone: the replaced one has left it and lost its owner,
    // though its entry still keeps it.
    EXPECT_EQ(menu->GetPopups(), std::vector<Surface*>{two});
    bool repainted = false;
    for (const SDL_Event& e : UserEvents(DrainEvents(), 1002)) {
        // The rectangle travels packed in the two data words of the event. One match is enough, as
        // other areas may be repainted too.
        repainted = repainted || guitest::SameRect(gui::UnpackRectWords(e.user.data1, e.user.data2), area);
    }
    EXPECT_TRUE(repainted) << "the area of " << guitest::RectText(area);
}

TEST_F(MenuTest, ClickingASubmenuEntryClosesTheChainThenPostsTheCommand)
{
    auto menu = MakeMenu(10, 10, {3});
    Popup(menu.get(), 1)->OnClick(0, 0);
    Menu* sub = Popup(menu.get(), 1)->GetSubmenu();
    MenuItem* entry = menu->lastEntry;
    host->notes.clear();
    DrainEvents();
    entry->OnClick(0, 0);
    EXPECT_FALSE(menu->IsVisible());
    EXPECT_FALSE(sub->IsVisible());
    EXPECT_EQ(sub->GetOwner(), nullptr);
    EXPECT_TRUE(menu->GetPopups().empty());
    ASSERT_EQ(host->notes.size(), 3u);
    EXPECT_EQ(host->notes[0].type, NotifyClose);
    // Closing starts at the outermost menu and proceeds to the submenu. The host hides each
    // sender, which is why both are invisible above.
    EXPECT_EQ(host->notes[0].sender, menu.get());
    EXPECT_EQ(host->notes[1].type, NotifyClose);
    EXPECT_EQ(host->notes[1].sender, sub);
    EXPECT_EQ(host->notes[2].type, NotifyActivate) << "activation comes after the closing";
    auto commands = UserEvents(DrainEvents(), 1006);
    ASSERT_EQ(commands.size(), 1u);
    // The command is 40 + 3. The event carries the entry itself in data1, so the entry must
    // outlive the closing of its menus.
    EXPECT_EQ(guitest::Word(commands[0].user.data2), 43);
    EXPECT_EQ(commands[0].user.data1, entry);
}

TEST_F(MenuTest, RightClickOnAMenuClosesTheChainWithoutActivating)
{
    auto menu = MakeMenu(10, 10, {1});
    Popup(menu.get(), 1)->OnClick(0, 0);
    Menu* sub = Popup(menu.get(), 1)->GetSubmenu();
    host->notes.clear();
    DrainEvents();
    sub->OnRightClick(0, 0);
    EXPECT_FALSE(menu->IsVisible());
    EXPECT_FALSE(sub->IsVisible());
    // Two closing notes, one for the menu and one for the submenu, although the click landed on
    // the submenu; no command event follows.
    EXPECT_EQ(host->notes.size(), 2u);
    EXPECT_TRUE(UserEvents(DrainEvents(), 1006).empty());
    menu->lastEntry->OnRightClick(0, 0); // an entry passes it to its menu: closing again is harmless
}

TEST_F(MenuTest, DestroyingTheEntryDestroysItsSubmenu)
{
    auto menu = MakeMenu(10, 10, {1});
    Popup(menu.get(), 1)->OnClick(0, 0);
    Menu* sub = Popup(menu.get(), 1)->GetSubmenu();
    // The id is read while the submenu lives. Afterwards the pointer is just passed to IsLive with
    // the id and not followed, since an address alone could belong to a newer object.
    int id = sub->GetId();
    menu.reset();
    EXPECT_FALSE(Surface::IsLive(sub, id));
    // Both menus were children of the host: destroying the outer one takes its entries, and with
    // them the submenu, off the list.
    EXPECT_EQ(host->GetChildren().size(), 0u);
}

TEST(FillTriangle, FillsColumnsBetweenTheEdgesIncludingBothEnds)
{
    SDL_Surface* s = SDL_CreateRGBSurface(0, 12, 12, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
    SDL_FillRect(s, nullptr, 0);
    // The left side is column 2 from row 2 to row 8, and the tip is (8, 5). Halfway, at column 5,
    // the edges lie at 3.5 and 6.5, so rows 4 and 6 are filled.
    gui::FillTriangle(s, 2, 2, 8, 5, 2, 8, 0xFFFFFFFF);
    auto on = [&](int x, int y) { return RawPixel(s, x, y) == 0xFFFFFFFF; };
    for (int y = 2; y <= 8; ++y) {
        EXPECT_TRUE(on(2, y)) << "first column, row " << y;
    }
    EXPECT_FALSE(on(2, 1));
    EXPECT_FALSE(on(2, 9));
    EXPECT_TRUE(on(8, 5)) << "the tip";
    EXPECT_FALSE(on(8, 4));
    EXPECT_FALSE(on(8, 6));
    EXPECT_FALSE(on(9, 5));
    EXPECT_FALSE(on(1, 5));
    EXPECT_TRUE(on(5, 4));
    EXPECT_TRUE(on(5, 6));
    // Vertex order does not matter.
    SDL_Surface* t = SDL_CreateRGBSurface(0, 12, 12, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
    SDL_FillRect(t, nullptr, 0);
    // The same three corners, starting from the tip; the loop compares the whole images,
    // background included.
    gui::FillTriangle(t, 8, 5, 2, 8, 2, 2, 0xFFFFFFFF);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 12; ++x) {
            EXPECT_EQ(RawPixel(s, x, y), RawPixel(t, x, y)) << x << "," << y;
        }
    }
    SDL_FreeSurface(s);
    SDL_FreeSurface(t);
}

TEST(FillTriangle, SkipsPixelsOutsideTheImage)
{
    // The image is a window into a larger buffer: the guard pixels around it must stay untouched.
    std::vector<Uint32> buffer(20 * 20, 0);
    // A 10 by 10 image starting at row 5, column 5 of the 20 by 20 buffer. The pitch is the
    // buffer's row of 20 * 4 bytes, so a write past an image edge lands in a guard pixel.
    SDL_Surface* s =
        SDL_CreateRGBSurfaceFrom(&buffer[5 * 20 + 5], 10, 10, 32, 20 * 4, 0xFF, 0xFF00, 0xFF0000, 0);
    // All three corners lie outside, yet the triangle covers the whole image: at column 9 its
    // edges are still at -5.5 and 15.5.
    gui::FillTriangle(s, -20, -20, 30, 5, -20, 30, 0xFFFFFFFF);
    gui::FillTriangle(s, 3, 3, 3, 3, 3, 3, 0xFFFFFFFF); // degenerate: one pixel
    // A null image must be ignored; the check is that the test gets past this call.
    gui::FillTriangle(nullptr, 0, 0, 1, 1, 2, 2, 1);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            bool inside = x >= 5 && x < 15 && y >= 5 && y < 15;
            if (!inside) {
                EXPECT_EQ(buffer[y * 20 + x], 0u) << x << "," << y;
            }
        }
    }
    // Row 10, column 6 of the buffer is image pixel (1, 5). It shows that clipping did not simply
    // drop the triangle.
    EXPECT_EQ(buffer[10 * 20 + 6], 0xFFFFFFFFu);
    // Frees the surface but not its pixels, which belong to the vector.
    SDL_FreeSurface(s);
}

TEST(FillTriangle, WritesEveryPixelSize)
{
    struct Row {
        int bpp;
        // Each value fits its pixel size and uses its top byte, so a write that is too narrow
        // would change the value read back.
        Uint32 pixel;
    } rows[] = {{8, 0xAB}, {16, 0xBEEF}, {24, 0x123456}, {32, 0x89ABCDEF}};
    for (const Row& row : rows) {
        SDL_Surface* s = SDL_CreateRGBSurface(0, 8, 8, row.bpp, 0, 0, 0, 0);
        ASSERT_NE(s, nullptr) << row.bpp;
        SDL_FillRect(s, nullptr, 0);
        gui::FillTriangle(s, 1, 1, 6, 3, 1, 6, row.pixel);
        // At column 2 the edges lie at 1.4 and 5.4, so row 3 is inside. Pixel (7, 7) is beyond the
        // largest corner coordinate, 6, and keeps the cleared value.
        EXPECT_EQ(RawPixel(s, 2, 3), row.pixel) << row.bpp;
        EXPECT_EQ(RawPixel(s, 7, 7), 0u) << row.bpp;
        SDL_FreeSurface(s);
    }
}

} // namespace
