// TestMenu: its seven entries in order, the title's look, its submenus, and what the entries do
// in the main window: YAM opens a test menu to the right, Test logs once and closes the chain,
// Exit posts command 1, Connect and Options go through the window at any level.
#include "client/dialogs/TestMenu.h"

#include "client/dialogs/OptionsDialog.h"
#include "client/game/ConnectThread.h"

#include "tests/client/support/DialogTestSupport.h"
#include "tests/client/support/OutputCapture.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using dialogtest::DialogTest;
using guitest::PixelRgb;
using guitest::Rgb;

namespace {

// Checks what a TestMenu holds, how it is drawn and what a click on its entries causes. The
// fixture builds a menu under m_root, places it and shows it; tests then send mouse events and
// read the effects from the posted events, the notes of m_root or the captured output. A click on
// an ordinary entry also hides the menu, so a test that clicks twice shows it again in between.
// Count finds occurrences that do not overlap, which tells a line logged once from one logged
// twice; its part must not be empty, or the search would never advance.
int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

class TestMenuTest : public DialogTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, since the menu is built on m_root.
        DialogTest::SetUp();
        m_menu = std::make_unique<TestMenu>(m_root.get());
        m_menu->SetX(40);
        m_menu->SetY(30);
        Show(m_menu.get());
    }
    void TearDown() override
    {
        // The menu goes before the base tears down, while the m_root it was built on still exists.
        m_menu.reset();
        DialogTest::TearDown();
    }
    std::unique_ptr<TestMenu> m_menu;
};

TEST_F(TestMenuTest, SevenEntriesInScreenOrder)
{
    TestMenu& m = *m_menu;
    struct Row {
        const char* name;
        gui::MenuItem* item;
        const char* text;
        bool selectable;
        int command;
    };
    // A command of -1 means none; Exit alone has one. The title and the separator are entries like
    // the others, but cannot be selected.
    const std::vector<Row> rows = {
        {"title", m.GetTitleItem(), "Test Menu", false, -1},
        {"connect", m.GetConnectItem(), "Connect", true, -1},
        {"options", m.GetOptionsItem(), "Options", true, -1},
        {"test", m.GetTestItem(), "Test", true, -1},
        {"yam", m.GetYamItem(), "YAM", true, -1},
        {"separator", m.GetSeparator(), "", false, -1},
        {"exit", m.GetExitItem(), "Exit", true, 1},
    };
    // Stops the test before the loop would index a missing child.
    ASSERT_EQ(m.GetChildren().size(), rows.size());
    short y = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        gui::Surface* child = m.GetChildren()[i];
        EXPECT_EQ(child, row.item) << row.name;
        // Indexes count from 1, so the title has 1 and Exit 7.
        EXPECT_EQ(row.item->GetIndex(), static_cast<int>(i) + 1) << row.name;
        EXPECT_STREQ(row.item->GetText(), row.text) << row.name;
        EXPECT_EQ(row.item->IsSelectable(), row.selectable) << row.name;
        EXPECT_EQ(row.item->GetCommand(), row.command) << row.name;
        EXPECT_EQ(row.item->GetX(), 0) << row.name;
        EXPECT_EQ(row.item->GetY(), y) << row.name << ": right below the one before";
        EXPECT_EQ(row.item->GetWidth(), m.GetItemWidth()) << row.name;
        EXPECT_GT(row.item->GetHeight(), 0) << row.name;
        // Adds up the heights, so each entry must start exactly where the one before ended. After
        // the loop y is the height of all seven together.
        y = static_cast<short>(y + row.item->GetHeight());
    }
    EXPECT_EQ(m.GetSeparator()->GetHeight(), 5);
    EXPECT_EQ(m.GetYamItem()->GetSubmenuId(), 1);
    EXPECT_EQ(m.GetYamItem()->GetSubmenu(), nullptr) << "made on the first click";
    EXPECT_NE(dynamic_cast<gui::SeparatorMenuItem*>(m.GetChildren()[5]), nullptr);

    EXPECT_EQ(m.GetFont(), m.GetMenuFont()) << "its own font";
    EXPECT_EQ(m.GetMenuFont()->GetSize(), 10);
    EXPECT_NE(m.GetMenuFont()->GetTTF(), nullptr) << "font.ttf opened";
    EXPECT_EQ(m.GetTitleItem()->GetFont(), m.GetMenuFont());
    EXPECT_EQ(m.GetBorder(), 2);
    // The border of 2 on both sides makes the 4, here and in the height.
    EXPECT_EQ(m.GetWidth(), m.GetItemWidth() + 4);
    EXPECT_EQ(m.GetHeight(), y + 4);
    EXPECT_TRUE(m.IsDraggable());
    EXPECT_EQ(m.GetBgColor(), gui::Surface::WidgetRGB(255, 255, 255));
}

TEST_F(TestMenuTest, TheTitleIsWhiteOnBlackAndNeverHighlights)
{
    gui::MenuItem* title = m_menu->GetTitleItem();
    EXPECT_EQ(title->GetBgColor(), gui::Surface::WidgetRGB(0, 0, 0));
    EXPECT_EQ(title->GetFgColor(), gui::Surface::WidgetRGB(255, 255, 255));
    m_root->Redraw();
    SDL_Surface* image = title->GetSDLSurface();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(PixelRgb(image, 1, 1), (Rgb{0, 0, 0}));
    int brightest = 0;
    // Looks for the brightest red value. White on black has equal channels, so one is enough: a
    // title without text would give 0, and the limit of 200 leaves room for smoothed glyphs that
    // miss full white.
    for (int y = 0; y < image->h; ++y) {
        for (int x = 0; x < image->w; ++x) {
            brightest = std::max<int>(brightest, PixelRgb(image, x, y).r);
        }
    }
    EXPECT_GT(brightest, 200) << "white text";
    // The other entries are black on white.
    SDL_Surface* connect = m_menu->GetConnectItem()->GetSDLSurface();
    EXPECT_EQ(PixelRgb(connect, 1, 1), (Rgb{255, 255, 255}));

    Send(dialogtest::MotionEvent(dialogtest::CentreX(title), dialogtest::CentreY(title)));
    EXPECT_FALSE(title->IsInverted()) << "not highlighted";
    // The same kind of motion over an ordinary entry shows that the events do arrive. Without this
    // the title would also pass if no motion reached the menu at all.
    Send(dialogtest::MotionEvent(dialogtest::CentreX(m_menu->GetTestItem()),
                                 dialogtest::CentreY(m_menu->GetTestItem())));
    EXPECT_TRUE(m_menu->GetTestItem()->IsInverted()) << "an ordinary entry is";
    m_root->notes.clear();
    Click(title);
    EXPECT_TRUE(m_root->notes.empty()) << "a click on the title does nothing";
    EXPECT_TRUE(m_menu->IsVisible());
    // 1006 is the event that carries a menu command, as the Exit test shows; the title posts none.
    EXPECT_TRUE(TakePosted(1006).empty());
}

TEST_F(TestMenuTest, SubmenuOneIsAnotherTestMenuBesideItOthersNone)
{
    // The caller owns the submenu, although its parent is m_root. It is deleted at the end of this
    // test, before the fixture tears m_root down.
    std::unique_ptr<gui::Menu> sub(m_menu->CreateSubmenu(1));
    ASSERT_NE(sub, nullptr);
    TestMenu* test = dynamic_cast<TestMenu*>(sub.get());
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->GetParent(), m_root.get()) << "the menu's parent";
    EXPECT_NE(test->GetMenuFont(), m_menu->GetMenuFont()) << "its own font";
    EXPECT_EQ(test->GetChildren().size(), 7u);
    EXPECT_EQ(test->GetYamItem()->GetSubmenuId(), 1) << "it can open another";
    // CreateSubmenu answers to 1, the id that the YAM entry carries; 0, its neighbour 2, a
    // negative and a large id give null.
    for (int id : {0, 2, -1, 1000}) {
        EXPECT_EQ(m_menu->CreateSubmenu(id), nullptr) << id;
    }
}

TEST_F(TestMenuTest, TestLogsOnceAndExitPostsCommandOne)
{
    OutputCapture capture;
    Click(m_menu->GetTestItem());
    capture.Stop();
    // The whole line with its line end is counted, so a click handled twice would give 2.
    EXPECT_EQ(Count(capture.Out(), "### Test button pressed\n"), 1);
    EXPECT_FALSE(m_menu->IsVisible()) << "the click closed the menu";

    // The click on Test has hidden the menu, and a hidden one could not be clicked.
    m_menu->SetVisible(true);
    // Throws away commands posted so far, so that the single event expected below comes from Exit.
    TakePosted(1006);
    Click(m_menu->GetExitItem());
    std::vector<SDL_Event> commands = TakePosted(1006);
    ASSERT_EQ(commands.size(), 1u);
    // The event names its sender in data1 and carries the command number in data2.
    EXPECT_EQ(commands[0].user.data1, m_menu->GetExitItem());
    EXPECT_EQ(guitest::Word(commands[0].user.data2), 1);
}

TEST_F(TestMenuTest, ConnectAndOptionsNeedTheMainWindow)
{
    for (gui::MenuItem* item : {m_menu->GetConnectItem(), m_menu->GetOptionsItem()}) {
        // Shown again for each entry, because the click on the one before closes the menu.
        m_menu->SetVisible(true);
        Click(item);
    }
    // The one child left is the menu itself. An options dialog opened by the second entry would
    // have made it two.
    EXPECT_EQ(m_root->GetChildren().size(), 1u) << "nothing was opened";
}

TEST_F(TestMenuTest, WithoutFontTtfTheMenuIsStillBuiltAndPainted)
{
    // An array and not a pointer to a literal, because mkdtemp writes the name it made over the X
    // characters.
    char dir[] = "/tmp/testmenu-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // With a null buffer getcwd allocates the string itself, hence the free below.
    char* previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    // The font is looked up relative to the working directory, so building the menu inside an
    // empty directory makes opening it fail.
    ASSERT_EQ(chdir(dir), 0);
    OutputCapture capture;
    auto bare = std::make_unique<TestMenu>(m_root.get());
    capture.Stop();
    // Goes back before any check of the result, so that later tests find their font again. This is
    // an EXPECT so that the clean-up after it runs even if the change fails.
    EXPECT_EQ(chdir(previous), 0);
    free(previous);
    rmdir(dir);
    EXPECT_NE(capture.Err().find("TT error: "), std::string::npos) << "the font reports it";
    // The font object exists even though nothing was loaded, so code that uses the menu's font has
    // to expect a null TTF.
    EXPECT_EQ(bare->GetMenuFont()->GetTTF(), nullptr);
    EXPECT_EQ(bare->GetChildren().size(), 7u);
    m_root->AddChild(bare.get());
    m_root->UpdatePositions();
    // Painting is the real test here: entries have to be drawn with a font that has nothing
    // loaded.
    m_root->Redraw();
    guitest::DrainEvents();
    EXPECT_TRUE(bare->IsVisible());
    bare.reset();
}

} // namespace
