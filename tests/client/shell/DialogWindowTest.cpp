// The dialogs in the real main window: forms arrive and the login and player dialogs answer the
// server; the menu and the context menu connect, disconnect, open the options and exit through the
// window.
#include "client/dialogs/LoginDialog.h"
#include "client/dialogs/MenuDialog.h"
#include "client/dialogs/OptionsDialog.h"
#include "client/dialogs/PlayerDialog.h"
#include "client/dialogs/TestMenu.h"
#include "client/game/ConnectThread.h"
#include "client/game/FormLogin.h"
#include "client/game/FormPlayerSelect.h"
#include "client/gui/Button.h"
#include "client/shell/Globals.h"

#include "tests/client/support/DialogTestSupport.h"
#include "tests/client/support/OutputCapture.h"
#include "tests/client/support/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dialogtest::ArrivedPlayerForm;
using dialogtest::WindowTest;

using Names = std::vector<std::string>;

namespace {

// Matches do not overlap, since the search resumes behind each hit: "aa" is counted twice in
// "aaaa". The part must not be empty, or the search would find it at the same place for ever.
int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

// Through the real main window: the form arrives, the dialog opens, and what the user does comes
// back to the server as the reply frame.
class LoginDialogWindowTest : public dialogtest::WindowTest {
protected:
    // An ASSERT in a helper leaves only the helper, so when the connection fails the test is
    // marked as failed but still goes on with the line after Connect().
    void Connect()
    {
        m_window->ToggleConnection();
        ASSERT_TRUE(m_window->IsConnected());
        ASSERT_TRUE(m_listener->Accept(5000));
    }
    // Needs Connect() first, because the form is marked with the window's current connection
    // thread. The result may be null, so callers test it before use. The login passed in does not
    // appear in the field; it goes back to the server when the user cancels.
    LoginDialog* Open(const std::string& arrivedLogin)
    {
        Form::Login* form = new Form::Login; // the window takes it over
        form->SetLogin(arrivedLogin);
        form->SetIOThread(m_window->GetConnectThread()); // as the event thread marks it
        form->FormCreateDialog(m_window.get());
        Repaint();
        return m_window->GetLoginDialog();
    }
};

// No click at all: the login field has the focus when the form opens, Tab goes on to the password,
// Return sends; mixed case, punctuation and UTF-8 arrive as typed.
TEST_F(LoginDialogWindowTest, TheKeyboardAloneAnswersTheForm)
{
    Connect();
    OutputCapture capture;
    LoginDialog* dialog = Open("srv");
    ASSERT_NE(dialog, nullptr);
    // Taken before the first key, because Tab moves the focus on. It is only checked after the
    // capture has stopped, so that a failure message is not captured along with the program's
    // output.
    const bool focused = dialog->GetLoginEdit()->HasFocus();
    Type("Hello World");
    Key(SDLK_TAB);
    Type("P@");
    // One typed character that becomes two bytes in UTF-8, c3 a9. The password therefore has five
    // characters but a length of 06 00 in the reply.
    TypeCharacter(0xE9);
    Type("s!");
    Key(SDLK_RETURN);
    // Login and password as strings: a 16-bit little-endian length, then the bytes.
    const std::string expected =
        "02 32 75 1a 00 01 0b 00 48 65 6c 6c 6f 20 57 6f 72 6c 64 06 00 50 40 c3 a9 73 21";
    // Asks for exactly the 27 bytes of the expected frame. The little-endian length in its fourth
    // and fifth bytes counts what follows the first byte, here 1a 00 for 26; then come 01 for OK,
    // the login and the password.
    const std::string reply = Hex(m_listener->Read(FromHex(expected).size(), 5000));
    capture.Stop();
    EXPECT_TRUE(focused);
    EXPECT_EQ(reply, expected);
    EXPECT_FALSE(dialog->IsVisible());
    EXPECT_STREQ(m_window->GetInput()->GetEditText(), "") << "nothing went into the chat line";
}

TEST_F(LoginDialogWindowTest, TheServerReceivesTheAnswer)
{
    struct Row {
        const char* name;
        int action; // 0 OK, 1 Cancel, 2 a right click on the password, then OK
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"OK", 0, "02 32 75 0f 00 01 03 00 62 6f 62 03 00 7a 71 37"},
        {"Cancel", 1, "02 32 75 0c 00 00 03 00 73 72 76 00 00"},
        {"right click, then OK: nothing was lost", 2, "02 32 75 0f 00 01 03 00 62 6f 62 03 00 7a 71 37"},
    };
    Connect();
    // The rows share one connection. Each reads precisely the length of its own reply, so the next
    // row starts at the beginning of a frame.
    for (const Row& row : rows) {
        OutputCapture capture;
        LoginDialog* dialog = Open("srv");
        // A missing dialog is only noted here, and the "?" below stands in for its text. The
        // ASSERT after the capture ends the test before the dialog pointer is used again.
        bool opened = dialog != nullptr && dialog->IsVisible();
        std::string shownLogin = dialog != nullptr ? dialog->GetLoginEdit()->GetEditText() : "?";
        if (opened) {
            // The same text is typed in every row, also before Cancel. The Cancel reply still
            // carries 00, the "srv" that arrived with the form and an empty password, so nothing
            // the user typed is sent.
            Click(dialog->GetLoginEdit());
            Type("bob");
            Click(dialog->GetPasswordEdit());
            Type("zq7");
            if (row.action == 0) {
                Click(dialog->GetOkButton());
            } else if (row.action == 1) {
                Click(dialog->GetCancelButton());
            } else {
                // The reply must equal that of the plain OK row, which shows that the right click
                // neither changed the password nor sent the form early.
                RightClick(dialog->GetPasswordEdit());
                Click(dialog->GetOkButton());
            }
        }
        const std::string reply = Hex(m_listener->Read(FromHex(row.expected).size(), 5000));
        capture.Stop();
        ASSERT_TRUE(opened) << row.name;
        EXPECT_EQ(shownLogin, "") << row.name << ": the fields start empty";
        EXPECT_EQ(reply, row.expected) << row.name;
        EXPECT_FALSE(dialog->IsVisible()) << row.name;
        // Shows that sending was logged at all. Without it, the two checks for the password below
        // would also pass if the output had simply not been captured.
        EXPECT_NE(capture.Out().find("SEND_LOGIN: BufMessage()"), std::string::npos) << row.name;
        EXPECT_EQ(capture.Out().find("zq7"), std::string::npos) << row.name << ": the password in no output";
        EXPECT_EQ(capture.Err().find("zq7"), std::string::npos) << row.name;
    }
}

class MenuDialogWindowTest : public WindowTest {};

TEST_F(MenuDialogWindowTest, ConnectConnectsAndTheNextMenuOffersDisconnect)
{
    m_window->ShowMenuDialog();
    MenuDialog* menu = m_window->GetMenuDialog();
    ASSERT_NE(menu, nullptr);
    Repaint();
    EXPECT_STREQ(menu->GetConnectButton()->GetText(), "Connect");

    Click(menu->GetConnectButton());
    EXPECT_FALSE(menu->IsVisible()) << "the menu hides itself";
    ASSERT_TRUE(m_window->IsConnected());
    EXPECT_EQ(m_window->GetConnectThread()->GetPort(), m_listener->GetPort()) << "the port setting";
    EXPECT_STREQ(m_window->GetConnectThread()->GetHost(), "127.0.0.1");
    EXPECT_TRUE(m_listener->Accept(5000)) << "the connection reached the server";

    // The button's caption is brought up to date when the menu is shown. The test therefore opens
    // the menu again after each change of the connection before it reads the text.
    m_window->ShowMenuDialog();
    Repaint();
    EXPECT_EQ(m_window->GetMenuDialog(), menu) << "the same menu";
    EXPECT_TRUE(menu->IsVisible());
    EXPECT_STREQ(menu->GetConnectButton()->GetText(), "Disconnect");
    Click(menu->GetConnectButton());
    EXPECT_FALSE(m_window->IsConnected()) << "Disconnect deleted the connection";
    EXPECT_FALSE(menu->IsVisible());

    m_window->ShowMenuDialog();
    EXPECT_STREQ(menu->GetConnectButton()->GetText(), "Connect");
}

TEST_F(MenuDialogWindowTest, OptionsOpensTheOptionsDialogAndLeavesTheMenuOpen)
{
    // Set before the dialog opens, since the host field is expected to show the value the settings
    // hold at that moment.
    g_settings.m_host = "options.example";
    m_window->ShowMenuDialog();
    MenuDialog* menu = m_window->GetMenuDialog();
    Repaint();
    Click(menu->GetOptionsButton());
    OptionsDialog* options = m_window->GetOptionsDialog();
    ASSERT_NE(options, nullptr);
    EXPECT_TRUE(options->IsVisible());
    EXPECT_STREQ(options->GetHostEdit()->GetEditText(), "options.example");
    EXPECT_TRUE(menu->IsVisible());
    EXPECT_FALSE(m_window->IsConnected());
}

TEST_F(MenuDialogWindowTest, ExitPostsTheCommandThatEndsTheProgram)
{
    m_window->ShowMenuDialog();
    MenuDialog* menu = m_window->GetMenuDialog();
    Repaint();
    // Throws away commands that are already queued, so that the single one counted below can only
    // come from the click.
    TakePosted(1006);
    Click(menu->GetExitButton());
    std::vector<SDL_Event> commands = TakePosted(1006);
    ASSERT_EQ(commands.size(), 1u);
    // The command number travels in the event's second data pointer, and 1 is the one for exit.
    // The test checks only that it was posted; the window itself stays as it is.
    EXPECT_EQ(guitest::Word(commands[0].user.data2), 1);
    EXPECT_FALSE(m_window->IsConnected());
}

class TestMenuWindowTest : public WindowTest {
protected:
    // A right click on the window's own background opens the context menu there.
    TestMenu* OpenAt(int x, int y)
    {
        // The point has to lie on the bare background, because a control at that place would get
        // the click instead. Callers check the returned menu for null.
        RightClick(x, y);
        Repaint();
        return m_window->GetTestMenu();
    }
};

TEST_F(TestMenuWindowTest, OpensAtThePointerWithItsSevenEntries)
{
    TestMenu* menu = OpenAt(50, 60);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->GetParent(), m_window.get());
    EXPECT_EQ(menu->GetScreenX(), 50);
    EXPECT_EQ(menu->GetScreenY(), 60);
    EXPECT_TRUE(menu->IsVisible());
    EXPECT_EQ(menu->GetChildren().size(), 7u);
    // The hit test has to return the entry itself and not the menu around it, or a click at the
    // entry's centre would not reach it.
    EXPECT_EQ(m_window->HitTest(static_cast<short>(dialogtest::CentreX(menu->GetExitItem())),
                                static_cast<short>(dialogtest::CentreY(menu->GetExitItem()))),
              menu->GetExitItem());
}

TEST_F(TestMenuWindowTest, YamOpensATestMenuToTheRightAndItsTestClosesBoth)
{
    TestMenu* menu = OpenAt(50, 60);
    ASSERT_NE(menu, nullptr);
    OutputCapture opening;
    Click(menu->GetYamItem());
    opening.Stop();
    EXPECT_NE(opening.Out().find(" * m_pclSubmenu created\n"), std::string::npos) << opening.Out();
    // GetSubmenu() is not typed as a TestMenu, so the cast tells both cases apart from success: no
    // submenu at all, or one of another class.
    TestMenu* sub = dynamic_cast<TestMenu*>(menu->GetYamItem()->GetSubmenu());
    ASSERT_NE(sub, nullptr) << "a test menu";
    Repaint();
    // The submenu is a child of the window and not of the first menu. Its place is worked out from
    // the first menu's: with that at (50, 60), the submenu is at 50 plus the menu's width and 60
    // plus the YAM entry's y.
    EXPECT_EQ(sub->GetParent(), m_window.get());
    EXPECT_TRUE(sub->IsVisible());
    EXPECT_TRUE(menu->IsVisible()) << "YAM keeps the first menu open";
    EXPECT_EQ(sub->GetScreenX(), menu->GetScreenX() + menu->GetWidth()) << "to the right";
    EXPECT_EQ(sub->GetScreenY(), menu->GetScreenY() + menu->GetYamItem()->GetY()) << "at the YAM entry";
    // The owner is the link from the submenu back to the menu that opened it. It is set on opening
    // and cleared again when both close, as checked further down.
    EXPECT_EQ(sub->GetOwner(), menu) << "attached";

    OutputCapture capture;
    Click(sub->GetTestItem());
    capture.Stop();
    // Two menus close on this click, but the press may be reported only once.
    EXPECT_EQ(Count(capture.Out(), "### Test button pressed\n"), 1) << capture.Out();
    EXPECT_FALSE(sub->IsVisible());
    EXPECT_FALSE(menu->IsVisible());
    EXPECT_EQ(sub->GetOwner(), nullptr) << "detached";

    // Opened again: the same submenu comes back.
    menu = OpenAt(50, 60);
    Click(menu->GetYamItem());
    EXPECT_EQ(menu->GetYamItem()->GetSubmenu(), sub);
    EXPECT_TRUE(sub->IsVisible());
}

TEST_F(TestMenuWindowTest, ConnectAtAnyLevelTogglesTheConnection)
{
    TestMenu* menu = OpenAt(50, 60);
    ASSERT_NE(menu, nullptr);
    Click(menu->GetConnectItem());
    EXPECT_FALSE(menu->IsVisible());
    ASSERT_TRUE(m_window->IsConnected());
    EXPECT_EQ(m_window->GetConnectThread()->GetPort(), m_listener->GetPort());
    EXPECT_TRUE(m_listener->Accept(5000));

    menu = OpenAt(80, 40);
    // Unlike the menu dialog, this menu keeps the caption "Connect" whatever the state, so the
    // same entry both connects and disconnects.
    EXPECT_STREQ(menu->GetConnectItem()->GetText(), "Connect") << "also while connected";
    Click(menu->GetYamItem());
    TestMenu* sub = dynamic_cast<TestMenu*>(menu->GetYamItem()->GetSubmenu());
    ASSERT_NE(sub, nullptr);
    Repaint();
    Click(sub->GetConnectItem());
    EXPECT_FALSE(m_window->IsConnected()) << "the submenu's Connect disconnected";
    EXPECT_FALSE(sub->IsVisible());
    EXPECT_FALSE(menu->IsVisible());
}

TEST_F(TestMenuWindowTest, OptionsOpensTheOptionsDialog)
{
    TestMenu* menu = OpenAt(50, 60);
    ASSERT_NE(menu, nullptr);
    Click(menu->GetOptionsItem());
    ASSERT_NE(m_window->GetOptionsDialog(), nullptr);
    EXPECT_TRUE(m_window->GetOptionsDialog()->IsVisible());
    // The context menu closes when the options open, whereas the menu dialog stays open behind
    // them.
    EXPECT_FALSE(menu->IsVisible());
}

TEST_F(TestMenuWindowTest, ExitEndsTheProgramThroughItsCommand)
{
    TestMenu* menu = OpenAt(50, 60);
    ASSERT_NE(menu, nullptr);
    TakePosted(1006);
    Click(menu->GetExitItem());
    std::vector<SDL_Event> commands = TakePosted(1006);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(guitest::Word(commands[0].user.data2), 1);
}

// Through the real main window: the forms arrive, the dialog shows their names, and the choice
// comes back to the server.
class PlayerDialogWindowTest : public dialogtest::WindowTest {
protected:
    // The form as the event thread hands it to the window: marked with the connection it came on.
    Form::PlayerSelect* CameOnTheConnection(std::unique_ptr<Form::PlayerSelect> form)
    {
        form->SetIOThread(m_window->GetConnectThread());
        // Gives up ownership, so the caller has to pass the form on at once with
        // FormCreateDialog(), or it would leak.
        return form.release();
    }
};

TEST_F(PlayerDialogWindowTest, TheServerReceivesTheChoiceAndASecondFormShowsOnlyItsNames)
{
    m_window->ToggleConnection();
    ASSERT_TRUE(m_listener->Accept(5000));

    OutputCapture capture;
    CameOnTheConnection(ArrivedPlayerForm({"al", "bob", "cy"}))->FormCreateDialog(m_window.get());
    Repaint();
    PlayerDialog* dialog = m_window->GetPlayerDialog();
    std::vector<std::string> shown;
    std::string reply;
    if (dialog != nullptr) {
        // The children also include the title, so only the buttons are collected, in the order in
        // which they are displayed.
        for (gui::Surface* child : dialog->GetChildren()) {
            if (dynamic_cast<gui::Button*>(child) != nullptr) {
                shown.push_back(child->GetText());
            }
        }
        Click(dialog->GetChildren()[2]); // after the title and "al"
        reply = Hex(m_listener->Read(26, 5000));
    }
    capture.Stop();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(shown, (Names{"al", "bob", "cy"}));
    // The length 19 00 is 25, the bytes after the first. Then come 01 for OK, 03 00 for three
    // names, the names each with its own length, and last the chosen name.
    EXPECT_EQ(reply, "02 33 75 19 00 01 03 00 02 00 61 6c 03 00 62 6f 62 02 00 63 79 03 00 62 6f 62")
        << "SELECTED bob, OK 1";
    EXPECT_FALSE(dialog->IsVisible());

    // Arrives on the same connection. The dialog is reused, so the three buttons of the first form
    // must be gone and not merely be joined by two more.
    CameOnTheConnection(ArrivedPlayerForm({"dora", "erik"}))->FormCreateDialog(m_window.get());
    Repaint();
    EXPECT_EQ(m_window->GetPlayerDialog(), dialog) << "the same dialog";
    EXPECT_TRUE(dialog->IsVisible());
    shown.clear();
    for (gui::Surface* child : dialog->GetChildren()) {
        if (dynamic_cast<gui::Button*>(child) != nullptr) {
            shown.push_back(child->GetText());
            // The name has already been added, hence the minus one: "dora" is expected at kFirstY
            // and "erik" 30 pixels lower.
            EXPECT_EQ(child->GetY(), PlayerDialog::kFirstY + 30 * (static_cast<int>(shown.size()) - 1));
        }
    }
    EXPECT_EQ(shown, (Names{"dora", "erik"}));
}

} // namespace
