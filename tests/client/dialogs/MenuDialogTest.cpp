// MenuDialog: its four buttons, only the buttons shown, Test logging, Exit posting its command,
// and Connect/Disconnect and Options through the main window.
#include "client/dialogs/MenuDialog.h"

#include "client/dialogs/OptionsDialog.h"
#include "client/game/ConnectThread.h"

#include "tests/client/support/DialogTestSupport.h"
#include "tests/client/support/OutputCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dialogtest::DialogTest;
using dialogtest::OneDialogTest;
using guitest::PixelRgb;
using guitest::Rgb;

namespace {

// Counts matches that do not overlap, as each search resumes behind the last match: "aa" is found
// twice in "aaaa" but once in "aaa". The part must not be empty, or the search would never move
// on.
int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class MenuDialogTest : public OneDialogTest<MenuDialog> {
protected:
};

TEST_F(MenuDialogTest, FourButtonsInAColumn)
{
    MenuDialog& d = *m_dialog;
    EXPECT_EQ(d.GetX(), 160);
    EXPECT_EQ(d.GetY(), 140);
    EXPECT_EQ(d.GetWidth(), 320);
    EXPECT_EQ(d.GetHeight(), 200);
    EXPECT_STREQ(d.GetName(), "MenuDialog");
    EXPECT_TRUE(d.IsTransparent());
    EXPECT_FALSE(d.IsTranslucent());
    EXPECT_FALSE(d.IsDraggable());

    struct Row {
        const char* name;
        gui::Button* button;
        short y;
        const char* text;
        int command;
    };
    // The rows are in child order, 30 pixels apart: 25 for the button and 5 for the gap. Exit
    // alone carries a command number; -1 stands for a button that posts none.
    const std::vector<Row> rows = {
        {"connect", d.GetConnectButton(), 5, "Connect", -1},
        {"options", d.GetOptionsButton(), 35, "Options", -1},
        {"exit", d.GetExitButton(), 65, "Exit", 1},
        {"test", d.GetTestButton(), 95, "Test", -1},
    };
    const std::vector<gui::Surface*>& children = d.GetChildren();
    ASSERT_EQ(children.size(), rows.size() + 1);
    EXPECT_EQ(children.back(), d.GetGrip());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(children[i], row.button) << row.name << ": table order";
        EXPECT_EQ(row.button->GetParent(), &d) << row.name;
        EXPECT_EQ(row.button->GetX(), 5) << row.name;
        EXPECT_EQ(row.button->GetY(), row.y) << row.name;
        EXPECT_EQ(row.button->GetWidth(), 300) << row.name;
        EXPECT_EQ(row.button->GetHeight(), 25) << row.name;
        EXPECT_STREQ(row.button->GetText(), row.text) << row.name;
        EXPECT_EQ(row.button->GetCommand(), row.command) << row.name;
    }
    // The caption is changed and changed back, since the same button serves both connecting and
    // disconnecting.
    d.SetConnectCaption("Disconnect");
    EXPECT_STREQ(d.GetConnectButton()->GetText(), "Disconnect");
    d.SetConnectCaption("Connect");
    EXPECT_STREQ(d.GetConnectButton()->GetText(), "Connect");
}

TEST_F(MenuDialogTest, OnlyTheButtonsAreShown)
{
    m_root->Redraw();
    // The screen is filled with a colour that the buttons do not use and the root is made
    // transparent before the blit, so a pixel that is still green was painted by nobody.
    const Uint32 green = SDL_MapRGB(Screen()->format, 10, 200, 30);
    SDL_FillRect(Screen(), nullptr, green);
    m_root->SetTransparent(true);
    m_root->BlitTo(0, 0);
    // Children are offset by the border width of two even though no border is drawn. The buttons
    // span 5 to 305 across and end at 95 + 25 = 120 down, so the points at 310, 15 and 150, 150
    // are just outside them.
    const int x0 = 160 + 2;
    const int y0 = 140 + 2;
    EXPECT_EQ(PixelRgb(Screen(), 160, 140), (Rgb{10, 200, 30})) << "no border";
    EXPECT_EQ(PixelRgb(Screen(), x0 + 150, y0 + 150), (Rgb{10, 200, 30}))
        << "no background below the buttons";
    EXPECT_EQ(PixelRgb(Screen(), x0 + 310, y0 + 15), (Rgb{10, 200, 30})) << "nor beside them";
    EXPECT_EQ(PixelRgb(Screen(), x0 + 5 + 3, y0 + 5 + 3), (Rgb{64, 64, 64})) << "the connect button";
    EXPECT_EQ(PixelRgb(Screen(), x0 + 5 + 3, y0 + 95 + 3), (Rgb{64, 64, 64})) << "the test button";
    // The area starts one pixel inside the Exit button, which is at 5, 65, and leaves one pixel
    // out on each side, so its outline is not taken for the caption.
    SDL_Rect ink = guitest::InkBox(Screen(), SDL_MapRGB(Screen()->format, 64, 64, 64),
                                   guitest::R(x0 + 6, y0 + 66, 298, 23));
    EXPECT_GT(ink.w, 0) << "\"Exit\" is drawn";
}

TEST_F(MenuDialogTest, TestLogsAndTheMenuStaysOpen)
{
    OutputCapture capture;
    Click(m_dialog->GetTestButton());
    capture.Stop();
    // An exact count, so that a click handled twice fails too.
    EXPECT_EQ(Count(capture.Out(), "### Test button pressed\n"), 1) << capture.Out();
    EXPECT_TRUE(m_dialog->IsVisible());
    EXPECT_TRUE(m_root->closes.empty());
    EXPECT_TRUE(TakePosted(1006).empty()) << "no command";
}

TEST_F(MenuDialogTest, ExitPostsCommandOneAndNothingElse)
{
    // Empties the queue of earlier commands, so that the one found below comes from this click.
    TakePosted(1006);
    Click(m_dialog->GetExitButton());
    std::vector<SDL_Event> commands = TakePosted(1006);
    ASSERT_EQ(commands.size(), 1u);
    // The event carries the button as its sender and the command number in the second pointer; the
    // number must match the Exit row of the table above.
    EXPECT_EQ(commands[0].user.data1, m_dialog->GetExitButton());
    EXPECT_EQ(guitest::Word(commands[0].user.data2), 1);
    EXPECT_TRUE(m_dialog->IsVisible()) << "the dialog itself does nothing for Exit";
    EXPECT_TRUE(m_root->closes.empty());
}

// The root of this fixture is not the main window, and both buttons must then do nothing at all
// rather than fail.
TEST_F(MenuDialogTest, ConnectAndOptionsNeedTheMainWindow)
{
    for (gui::Button* button : {m_dialog->GetConnectButton(), m_dialog->GetOptionsButton()}) {
        Click(button);
        EXPECT_TRUE(m_dialog->IsVisible()) << button->GetText();
        EXPECT_TRUE(m_root->closes.empty()) << button->GetText();
    }
    // The one child is the menu itself, so an options dialog opened by mistake would raise the
    // count.
    EXPECT_EQ(m_root->GetChildren().size(), 1u) << "nothing was opened";
}

TEST_F(MenuDialogTest, ARightClickKeepsItAndGoesOnToTheWindow)
{
    // Aimed at a button, since a child has to pass the right click on as well and must not take it
    // for a press.
    RightClick(m_dialog->GetOptionsButton());
    EXPECT_TRUE(m_root->closes.empty());
    EXPECT_EQ(m_root->rightClicks.size(), 1u);
    EXPECT_TRUE(m_dialog->IsVisible());
}

} // namespace
