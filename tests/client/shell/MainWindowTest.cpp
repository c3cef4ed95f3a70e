// Tests of the main window under the dummy video driver: its construction and background, the
// dialogs created once and shown again, forms and chat lines sent on a loopback connection, the
// context menu, the view grid base, and log lines from other threads during shutdown.
#include "client/shell/MainWindow.h"

#include "client/dialogs/LoginDialog.h"
#include "client/dialogs/MenuDialog.h"
#include "client/dialogs/OptionsDialog.h"
#include "client/dialogs/PlayerDialog.h"
#include "client/dialogs/TestMenu.h"
#include "client/dialogs/TextDialog.h"
#include "client/game/ConnectThread.h"
#include "client/game/FormLogin.h"
#include "client/game/FormPlayerSelect.h"
#include "client/gui/Button.h"
#include "client/gui/GuiEvent.h"
#include "client/gui/InputState.h"
#include "client/gui/Output.h"
#include "client/gui/SDLControl.h"
#include "client/shell/Globals.h"
#include "client/shell/ViewGrid.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/support/GuiTestSupport.h"
#include "tests/client/support/LoopbackServer.h"
#include "tests/client/support/OutputCapture.h"
#include "tests/client/support/TempDir.h"

namespace {

// An upper bound in milliseconds, not a fixed delay. The polling loops divide it by their 10 ms
// pause, so 5000 gives at most 500 rounds, and they stop as soon as their condition holds.
constexpr int kWaitMs = 5000;

using guitest::DrainEvents;

// Makes binary frames readable in failure messages, two digits and a space per byte, so 0x9f
// becomes "9f ". The loop variable is unsigned because a signed char above 0x7f would turn
// negative and index outside the digit table.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

// A String variable on the wire: 16-bit length, then the bytes.
std::string WireString(const std::string& text)
{
    // The low byte of the length goes first, so "bob" becomes 03 00 62 6f 62. The length counts
    // bytes, not characters, and has room for at most 65535.
    std::string out;
    out += static_cast<char>(text.size() & 0xFF);
    out += static_cast<char>((text.size() >> 8) & 0xFF);
    return out + text;
}

// A whole frame: start byte, id and length (which counts the id and itself), then the body.
std::string Frame(int id, const std::string& body)
{
    // Two bytes of id and two of length make the 4, while the start byte is left out. A body of 10
    // bytes gives a length field of 14 and a frame of 15 bytes. Both numbers are written low byte
    // first, so id 30002 (0x7532) goes out as 32 75.
    int length = static_cast<int>(body.size()) + 4;
    std::string out;
    out += '\x02';
    out += static_cast<char>(id & 0xFF);
    out += static_cast<char>((id >> 8) & 0xFF);
    out += static_cast<char>(length & 0xFF);
    out += static_cast<char>((length >> 8) & 0xFF);
    return out + body;
}

// Forms that report their destruction, to see when the window releases them.
class TrackedLogin : public Form::Login {
public:
    // The flag belongs to the caller and must live at least as long as the form, because the
    // destructor writes through the pointer. Tests that keep the flag in a local variable
    // therefore have to see the form released before they return.
    explicit TrackedLogin(bool* destroyed) : m_destroyed(destroyed) {}
    ~TrackedLogin() override { *m_destroyed = true; }

private:
    bool* m_destroyed;
};

// Does the same for player selection. It also serves as the form of the wrong type when the login
// dialog is given something that is not a login.
class TrackedPlayerSelect : public Form::PlayerSelect {
public:
    explicit TrackedPlayerSelect(bool* destroyed) : m_destroyed(destroyed) {}
    ~TrackedPlayerSelect() override { *m_destroyed = true; }

private:
    bool* m_destroyed;
};

// Calls the key handler of the edit directly, so neither the SDL queue nor the keyboard focus
// plays a part. The key structure is zeroed first, which leaves no modifier set.
void PressReturn(gui::Edit* input)
{
    SDL_keysym key{};
    key.sym = SDLK_RETURN;
    input->OnKeyDown(key);
}

// A form as the event thread hands it over: marked with the connection it came on.
template <class F> F* CameOn(F* form, ConnectThread* connection)
{
    form->SetIOThread(connection);
    return form;
}

// Gives each test its own working directory, SDL control and window, and puts the global settings
// and the grid base back afterwards. The window is built on first use, so a test can change
// settings or start capturing output before the constructor runs.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Static storage keeps the program name and the argument array valid after SetUp returns,
        // in case they are read later. The name is a char array because argv takes pointers to
        // writable characters.
        static char name[] = "client";
        static char* argv[] = {name, nullptr};
        m_dir = std::make_unique<TempDir>();
        // The font is read and copied before the change of directory, while a relative font path
        // would still resolve from the directory the tests were started in.
        m_dir->Write("font.ttf", ReadFile(kFontFile));
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        m_cwd = cwd;
        ASSERT_EQ(chdir(m_dir->Path().c_str()), 0);
        // The settings and the grid base are globals shared by the tests in this process. They are
        // saved before a window exists, since constructing one can change them.
        m_settings = g_settings;
        m_base = g_viewGrid.GetBase();
        // Expected positions throughout the tests follow from this 640 by 480 screen, such as the
        // input line at y 455 and the edge limits of the context menu.
        m_control = std::make_unique<gui::SDLControl>(1, argv, 640, 480, 16);
        ASSERT_NE(m_control->GetScreen(), nullptr);
        // Events left over from starting SDL are dropped here, so a test that reads the queue
        // finds what its own actions posted.
        DrainEvents();
    }

    void TearDown() override
    {
        // The window goes first because it was given a raw pointer to the control. The queue is
        // emptied while the control still exists, and the directory is left before m_dir is
        // destroyed together with the fixture.
        m_window.reset();
        DrainEvents();
        m_control.reset();
        g_settings = m_settings;
        g_viewGrid.SetBase(m_base);
        ASSERT_EQ(chdir(m_cwd.c_str()), 0);
    }

    // After m_window.reset() the next call builds a fresh window, which tests that loop over cases
    // use to start clean. A reference obtained earlier dangles from the reset on.
    MainWindow& Window()
    {
        if (!m_window) {
            m_window = std::make_unique<MainWindow>(m_control.get(), m_inputState);
        }
        return *m_window;
    }

    // Connects the window to the loopback server and waits until the connection is up.
    void Connect(LoopbackServer& server)
    {
        // ASSERT_ macros return from the function they stand in, which is why this helper returns
        // void. The checks after it rely on a listener that really has a port.
        ASSERT_NE(server.GetPort(), 0);
        g_settings.m_host = "127.0.0.1";
        g_settings.m_port = server.GetPort();
        // The call toggles, so it must be made without a live connection, or it would close that
        // one instead of opening a new one.
        Window().ToggleConnection();
        ASSERT_TRUE(Window().IsConnected());
        ASSERT_TRUE(server.WaitAccepted(kWaitMs));
        // The server can accept before the client thread has recorded its side as connected, so
        // acceptance alone is not enough. The test could otherwise send too early.
        for (int i = 0; i < kWaitMs / 10 && !Window().GetConnectThread()->IsConnected(); ++i) {
            SDL_Delay(10);
        }
        ASSERT_TRUE(Window().GetConnectThread()->IsConnected());
    }

    // The last child in the list is the topmost one, so raising a surface means moving it to the
    // end.
    bool IsTopChild(gui::Surface* s)
    {
        const std::vector<gui::Surface*>& children = Window().GetChildren();
        return !children.empty() && children.back() == s;
    }

    bool IsChild(gui::Surface* s)
    {
        const std::vector<gui::Surface*>& children = Window().GetChildren();
        return std::find(children.begin(), children.end(), s) != children.end();
    }

    // Holds the working directory during the test. It is declared first and so destroyed last
    // among the members, after TearDown has changed back to m_cwd.
    std::unique_ptr<TempDir> m_dir;
    std::string m_cwd;
    // Copies of the global state as it was before the test, written back in TearDown whatever the
    // test did to it.
    Settings m_settings;
    int m_base = 0;
    std::unique_ptr<gui::SDLControl> m_control;
    gui::InputState m_inputState; // the dispatcher's in the program; declared first, it outlives the window
    std::unique_ptr<MainWindow> m_window;
};

TEST_F(MainWindowTest, ConstructionBuildsTheRootWithTheInputLine)
{
    // The capture starts before the first call of Window(), because the lines checked here are
    // written by the constructor.
    OutputCapture capture;
    MainWindow& window = Window();
    capture.Stop();
    const std::string& out = capture.Out();
    size_t palette = out.find("Update8bitPalette()\n");
    size_t alpha = out.find("8-bit palett till alla ytor\n");
    ASSERT_NE(palette, std::string::npos) << out;
    ASSERT_NE(alpha, std::string::npos) << out;
    // Finding both lines is not enough: the palette update has to be reported before the step that
    // goes through the surfaces.
    EXPECT_LT(palette, alpha);
    EXPECT_EQ(capture.Err(), "");

    EXPECT_STREQ(window.GetName(), "Main Window");
    EXPECT_EQ(window.GetParent(), nullptr);
    EXPECT_EQ(window.GetX(), 0);
    EXPECT_EQ(window.GetY(), 0);
    EXPECT_EQ(window.GetWidth(), 640);
    EXPECT_EQ(window.GetHeight(), 480);
    EXPECT_EQ(window.GetFont(), window.GetWindowFont());
    EXPECT_EQ(window.GetAlpha(), 255);
    EXPECT_EQ(g_viewGrid.GetBase(), 50);

    gui::Edit* input = window.GetInput();
    EXPECT_EQ(input->GetParent(), &window);
    EXPECT_TRUE(IsChild(input));
    EXPECT_EQ(input->GetX(), 0);
    // The line sits on the bottom edge: 480 minus its height of 25 gives 455.
    EXPECT_EQ(input->GetY(), 455);
    EXPECT_EQ(input->GetWidth(), 640);
    EXPECT_EQ(input->GetHeight(), 25);
    EXPECT_EQ(input->GetBorder(), 1);
    EXPECT_EQ(input->GetFont(), window.GetWindowFont());
    EXPECT_EQ(window.GetChildren().size(), 1u);

    EXPECT_EQ(window.GetMenuDialog(), nullptr);
    EXPECT_EQ(window.GetOptionsDialog(), nullptr);
    EXPECT_EQ(window.GetLoginDialog(), nullptr);
    EXPECT_EQ(window.GetPlayerDialog(), nullptr);
    EXPECT_EQ(window.GetTextDialog(), nullptr);
    EXPECT_EQ(window.GetTestMenu(), nullptr);
    EXPECT_FALSE(window.IsConnected());
}

TEST_F(MainWindowTest, PaintFillsTheWholeClientAreaWithTheBackground)
{
    MainWindow& window = Window();
    window.Redraw();
    SDL_Surface* image = window.GetSDLSurface();
    ASSERT_NE(image, nullptr);
    SDL_Rect* client = window.GetClientRect();
    ASSERT_EQ(client->w, 640);
    ASSERT_EQ(client->h, 480);
    // Wrong pixels are counted and checked once at the end. An expectation inside the loop could
    // print up to 640 * 480 = 307200 failures.
    int wrong = 0;
    // SDL requires a surface that needs locking to be locked while its pixels are read directly,
    // so the loop stays between this call and the unlock and contains nothing that could leave
    // early.
    ASSERT_EQ(SDL_LockSurface(image), 0);
    for (int y = 0; y < image->h; ++y) {
        // The pitch is in bytes and may include padding, so the row offset is added to a byte
        // pointer before the cast. Reading Uint32 values presumes four bytes per pixel in the
        // window's surface, although the screen was opened with a depth of 16.
        const Uint32* row =
            reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(image->pixels) + y * image->pitch);
        for (int x = 0; x < image->w; ++x) {
            Uint8 r, g, b;
            SDL_GetRGB(row[x], image->format, &r, &g, &b);
            if (r != 224 || g != 224 || b != 192) {
                ++wrong;
            }
        }
    }
    SDL_UnlockSurface(image);
    EXPECT_EQ(wrong, 0);
}

// One row for each kind of dialog: how to show it and how to fetch it. The getter returns the
// common base, so a single loop can compare, hide and look up very different dialogs.
struct DialogCase {
    const char* name;
    std::function<void(MainWindow&)> show;
    std::function<gui::Surface*(MainWindow&)> get;
};

TEST_F(MainWindowTest, EachDialogIsCreatedOnceAndHiddenOnCloseThenShownAndRaisedAgain)
{
    const std::vector<DialogCase> rows = {
        {"menu", [](MainWindow& w) { w.ShowMenuDialog(); },
         [](MainWindow& w) -> gui::Surface* { return w.GetMenuDialog(); }},
        {"options", [](MainWindow& w) { w.ShowOptionsDialog(); },
         [](MainWindow& w) -> gui::Surface* { return w.GetOptionsDialog(); }},
        {"text", [](MainWindow& w) { w.ShowTextDialog(); },
         [](MainWindow& w) -> gui::Surface* { return w.GetTextDialog(); }},
        {"login", [](MainWindow& w) { w.ShowLoginDialog(new Form::Login()); },
         [](MainWindow& w) -> gui::Surface* { return w.GetLoginDialog(); }},
        {"player",
         [](MainWindow& w) {
             // Each call hands over a newly allocated form, and the row runs twice. The window
             // takes the form over, so the test does not delete it.
             w.ShowPlayerDialog(new Form::PlayerSelect(), {"a", "b"});
         },
         [](MainWindow& w) -> gui::Surface* { return w.GetPlayerDialog(); }},
    };
    MainWindow& window = Window();
    OutputCapture quiet;
    for (const DialogCase& row : rows) {
        // Showing one dialog must not create another as a side effect, so each one is still
        // missing when its row begins.
        EXPECT_EQ(row.get(window), nullptr) << row.name;
        row.show(window);
        gui::Surface* dialog = row.get(window);
        ASSERT_NE(dialog, nullptr) << row.name;
        EXPECT_EQ(dialog->GetParent(), &window) << row.name;
        EXPECT_TRUE(dialog->IsVisible()) << row.name;
        EXPECT_TRUE(IsTopChild(dialog)) << row.name;

        // Closing hides the dialog but keeps the object: the getter must go on returning the same
        // pointer.
        dialog->OnClose();
        EXPECT_FALSE(dialog->IsVisible()) << row.name;
        EXPECT_EQ(row.get(window), dialog) << row.name;

        // Another surface on top, then the same dialog again: shown and raised, not rebuilt.
        window.OnRightClick(10, 10);
        // The right click brought the context menu to the top, so the later check proves that
        // showing the dialog really raises it and does not merely make it visible.
        EXPECT_FALSE(IsTopChild(dialog)) << row.name;
        row.show(window);
        EXPECT_EQ(row.get(window), dialog) << row.name;
        EXPECT_TRUE(dialog->IsVisible()) << row.name;
        EXPECT_TRUE(IsTopChild(dialog)) << row.name;
        const std::vector<gui::Surface*>& children = window.GetChildren();
        // Raising has to move the entry in the child list. Appending it again would also put it on
        // top, but would leave the dialog in the list twice.
        EXPECT_EQ(std::count(children.begin(), children.end(), dialog), 1) << row.name;
    }
    quiet.Stop();
}

TEST_F(MainWindowTest, MenuShowsTheConnectionStateWhenItOpens)
{
    LoopbackServer server;
    MainWindow& window = Window();
    OutputCapture quiet;
    // The menu is opened before the connection is made, so there is an existing caption that can
    // be seen to stay the same while the state changes behind it.
    window.ShowMenuDialog();
    EXPECT_STREQ(window.GetMenuDialog()->GetConnectButton()->GetText(), "Connect");
    Connect(server);
    // The caption changes only when the menu is opened again.
    EXPECT_STREQ(window.GetMenuDialog()->GetConnectButton()->GetText(), "Connect");
    window.ShowMenuDialog();
    EXPECT_STREQ(window.GetMenuDialog()->GetConnectButton()->GetText(), "Disconnect");
    window.ToggleConnection();
    EXPECT_FALSE(window.IsConnected());
    // The server must see the connection end as well. The window reporting no connection would not
    // show that the socket was closed.
    EXPECT_TRUE(server.WaitClosed(kWaitMs));
    window.ShowMenuDialog();
    EXPECT_STREQ(window.GetMenuDialog()->GetConnectButton()->GetText(), "Connect");
    quiet.Stop();
}

TEST_F(MainWindowTest, OptionsDialogShowsTheCurrentSettingsEachTimeItOpens)
{
    MainWindow& window = Window();
    g_settings.m_host = "example.org";
    g_settings.m_port = 4000;
    window.ShowOptionsDialog();
    OptionsDialog* options = window.GetOptionsDialog();
    EXPECT_STREQ(options->GetHostEdit()->GetEditText(), "example.org");
    EXPECT_STREQ(options->GetPortEdit()->GetEditText(), "4000");
    // Text typed and then abandoned has to disappear, because opening the dialog fills its fields
    // from g_settings. The settings are changed while it is closed, and the same dialog must show
    // the new values, an empty host included.
    options->GetHostEdit()->SetEditText("typed but cancelled");
    options->OnClose();
    g_settings.m_host = "";
    g_settings.m_port = 17;
    window.ShowOptionsDialog();
    EXPECT_STREQ(options->GetHostEdit()->GetEditText(), "");
    EXPECT_STREQ(options->GetPortEdit()->GetEditText(), "17");
}

struct UnsentLoginCase {
    const char* name;
    int form; // 0 none, 1 login, 2 player selection
    // What closing the dialog writes first, depending on the type of the form. The line about the
    // missing connection follows in all three cases.
    std::string firstLine;
};

TEST_F(MainWindowTest, LoginDialogClosedWithoutAConnectionSendsNothingAndReleasesTheForm)
{
    const std::vector<UnsentLoginCase> rows = {
        {"login form", 1, "SEND_LOGIN: pclForm is a Login\n"},
        {"other form", 2, "SEND_LOGIN: pclForm is NOT a Login\n"},
        {"no form", 0, "SEND_LOGIN: pclForm is NULL\n"},
    };
    MainWindow& window = Window();
    for (const UnsentLoginCase& row : rows) {
        // The flag is local to one round, so the form must be released within that round. The
        // window and the dialog are reused, and a form left from one row would show up in the
        // next.
        bool destroyed = false;
        Form::Form* form = nullptr;
        if (row.form == 1) {
            form = new TrackedLogin(&destroyed);
        } else if (row.form == 2) {
            form = new TrackedPlayerSelect(&destroyed);
        }
        window.ShowLoginDialog(form);
        // Asking about a null pointer must give false, even when the window has no form to hold.
        EXPECT_EQ(window.HoldsForm(form), form != nullptr) << row.name;
        OutputCapture capture;
        window.GetLoginDialog()->OnClose();
        capture.Stop();
        // The whole output is compared, so an additional line fails the test too. The line from
        // the form's base destructor is expected only when there was a form to destroy.
        std::string expected = row.firstLine + "SEND_LOGIN: m_pclConnectThread is NULL\n";
        if (form != nullptr) {
            expected += "~IOMessage()\n";
        }
        EXPECT_EQ(capture.Out(), expected) << row.name;
        EXPECT_FALSE(window.GetLoginDialog()->IsVisible()) << row.name;
        EXPECT_EQ(window.GetLoginDialog()->GetForm(), nullptr) << row.name;
        EXPECT_EQ(destroyed, form != nullptr) << row.name;
    }
}

struct SentLoginCase {
    const char* name;
    std::function<void(LoginDialog*)> close;
    // An OK byte, then the login and the password as wire strings. Cancel gives 00 00 00 00 00: a
    // zero byte and two empty strings, although both fields had been filled in. The literals are
    // built with an explicit length because a zero byte would otherwise end them.
    std::string body;
};

TEST_F(MainWindowTest, LoginDialogAnswerIsSentOnTheConnectionAndThePasswordIsNeverWritten)
{
    const std::string password = "s3cret-Pw";
    const std::vector<SentLoginCase> rows = {
        {"OK", [](LoginDialog* d) { d->GetOkButton()->OnActivate(); },
         std::string("\x01", 1) + WireString("bob") + WireString(password)},
        {"Cancel", [](LoginDialog* d) { d->GetCancelButton()->OnActivate(); },
         std::string("\x00", 1) + WireString("") + WireString("")},
        {"right clicks on the dialog and a field, then OK",
         [](LoginDialog* d) {
             // Right clicks inside the dialog must neither close it nor alter the fields, so this
             // row expects exactly the same bytes as plain OK.
             d->OnRightClick(230, 150);
             d->GetLoginEdit()->OnRightClick(230, 180);
             d->GetOkButton()->OnActivate();
         },
         std::string("\x01", 1) + WireString("bob") + WireString(password)},
    };
    for (const SentLoginCase& row : rows) {
        LoopbackServer server;
        OutputCapture capture;
        Connect(server);
        bool destroyed = false;
        // The form has to carry the current connection, since an answer is sent only on the
        // connection its form came on.
        Window().ShowLoginDialog(CameOn(new TrackedLogin(&destroyed), Window().GetConnectThread()));
        LoginDialog* dialog = Window().GetLoginDialog();
        dialog->GetLoginEdit()->SetEditText("bob");
        dialog->GetPasswordEdit()->SetEditText(password);
        // The edit keeps the real text but must show something else in its place.
        EXPECT_EQ(dialog->GetPasswordEdit()->GetShownText().find(password), std::string::npos) << row.name;
        row.close(dialog);
        const std::string expected = Frame(30002, row.body);
        // Waiting for the expected number of bytes comes first because they arrive on another
        // thread. Comparing everything received afterwards also catches surplus bytes, not just
        // wrong ones.
        EXPECT_TRUE(server.WaitBytes(expected.size(), kWaitMs)) << row.name;
        EXPECT_EQ(Hex(server.Received()), Hex(expected)) << row.name;
        EXPECT_FALSE(dialog->IsVisible()) << row.name;
        EXPECT_TRUE(destroyed) << row.name;
        EXPECT_STREQ(dialog->GetPasswordEdit()->GetEditText(), "")
            << row.name << ": the closed dialog keeps no password";
        // Destroying the window before the capture stops includes the lines the connection writes
        // while it shuts down, so the search for the password covers those too. The next row then
        // starts with a new window.
        m_window.reset();
        capture.Stop();
        // Both lines are searched for as one string, so they must follow each other directly.
        EXPECT_NE(capture.Out().find("SEND_LOGIN: pclForm is a Login\nSEND_LOGIN: BufMessage()\n"),
                  std::string::npos)
            << row.name << "\n"
            << capture.Out();
        // Standard output and standard error are searched separately, since a password in either
        // log would be a leak.
        EXPECT_EQ(capture.Out().find(password), std::string::npos) << row.name;
        EXPECT_EQ(capture.Err().find(password), std::string::npos) << row.name;
    }
}

TEST_F(MainWindowTest, SecondLoginFormRaisesTheSameDialogWithEmptyFieldsAndReleasesTheFirst)
{
    MainWindow& window = Window();
    bool firstDestroyed = false;
    bool secondDestroyed = false;
    TrackedLogin* first = new TrackedLogin(&firstDestroyed);
    TrackedLogin* second = new TrackedLogin(&secondDestroyed);
    OutputCapture quiet;
    window.ShowLoginDialog(first);
    LoginDialog* dialog = window.GetLoginDialog();
    dialog->GetLoginEdit()->SetEditText("half typed");
    dialog->GetPasswordEdit()->SetEditText("secret");
    // Puts another dialog on top, so that the login dialog has to be raised and cannot pass simply
    // by having stayed there.
    window.ShowTextDialog();
    window.ShowLoginDialog(second);
    quiet.Stop();
    EXPECT_EQ(window.GetLoginDialog(), dialog);
    EXPECT_TRUE(IsTopChild(dialog));
    EXPECT_STREQ(dialog->GetLoginEdit()->GetEditText(), "");
    EXPECT_STREQ(dialog->GetPasswordEdit()->GetEditText(), "");
    EXPECT_EQ(dialog->GetForm(), second);
    // Replacing the form must release the first one at once, without an answer, while the second
    // stays alive in the window.
    EXPECT_TRUE(firstDestroyed);
    EXPECT_FALSE(secondDestroyed);
    EXPECT_TRUE(window.HoldsForm(second));
    // The window releases a form it still holds when it goes.
    OutputCapture quietEnd;
    // The window is destroyed here and not left to TearDown, because the destructor of the second
    // form writes to a local flag that is gone once the test body returns.
    m_window.reset();
    quietEnd.Stop();
    EXPECT_TRUE(secondDestroyed);
}

// Collects the captions in child order, which the tests compare with the order of the names.
// Children that are not buttons are skipped, so labels or other decoration do not count.
std::vector<std::string> PlayerButtonTexts(PlayerDialog* dialog)
{
    std::vector<std::string> texts;
    for (gui::Surface* child : dialog->GetChildren()) {
        if (dynamic_cast<gui::Button*>(child) != nullptr) {
            texts.push_back(child->GetText());
        }
    }
    return texts;
}

// Meant for a dialog that was opened with at least one name. The first button in child order
// belongs to the first name given.
gui::Button* FirstPlayerButton(PlayerDialog* dialog)
{
    for (gui::Surface* child : dialog->GetChildren()) {
        if (auto* button = dynamic_cast<gui::Button*>(child)) {
            return button;
        }
    }
    ADD_FAILURE() << "no player button";
    return nullptr;
}

TEST_F(MainWindowTest, PlayerDialogShowsExactlyTheNamesOfEachForm)
{
    MainWindow& window = Window();
    OutputCapture quiet;
    bool firstDestroyed = false;
    window.ShowPlayerDialog(new TrackedPlayerSelect(&firstDestroyed), {"Aldo", "Berit", "Cecil"});
    PlayerDialog* dialog = window.GetPlayerDialog();
    EXPECT_EQ(PlayerButtonTexts(dialog), (std::vector<std::string>{"Aldo", "Berit", "Cecil"}));
    // Fewer names than before: buttons left over from the first form would show up as extra
    // entries in the comparison.
    window.ShowPlayerDialog(new Form::PlayerSelect(), {"Dora", "Egon"});
    EXPECT_EQ(window.GetPlayerDialog(), dialog);
    EXPECT_EQ(PlayerButtonTexts(dialog), (std::vector<std::string>{"Dora", "Egon"}));
    EXPECT_TRUE(firstDestroyed);
    // An empty list is valid and must leave no buttons, not the previous ones.
    window.ShowPlayerDialog(new Form::PlayerSelect(), {});
    EXPECT_TRUE(PlayerButtonTexts(dialog).empty());
    quiet.Stop();
}

TEST_F(MainWindowTest, ChoosingAPlayerSendsTheFormWithTheNameAndOk)
{
    LoopbackServer server;
    OutputCapture quiet;
    Connect(server);
    bool destroyed = false;
    Window().ShowPlayerDialog(CameOn(new TrackedPlayerSelect(&destroyed), Window().GetConnectThread()),
                              {"Aldo", "Berit", "Cecil"});
    PlayerDialog* dialog = Window().GetPlayerDialog();
    std::vector<gui::Button*> buttons;
    for (gui::Surface* child : dialog->GetChildren()) {
        if (auto* button = dynamic_cast<gui::Button*>(child)) {
            buttons.push_back(button);
        }
    }
    // The count is checked before the list is indexed. The middle button is used because a mix-up
    // with the first or the last name would then change the bytes sent.
    ASSERT_EQ(buttons.size(), 3u);
    buttons[1]->OnActivate();
    // OK, the form's own PLAYERS list (empty here: the names came separately), SELECTED.
    const std::string expected = Frame(30003, std::string("\x01\x00\x00", 3) + WireString("Berit"));
    // The body is 3 bytes plus 2 for the length and 5 for "Berit", 10 in all, which makes a frame
    // of 15.
    EXPECT_TRUE(server.WaitBytes(expected.size(), kWaitMs));
    EXPECT_EQ(Hex(server.Received()), Hex(expected));
    EXPECT_FALSE(dialog->IsVisible());
    EXPECT_TRUE(destroyed);
    m_window.reset();
    quiet.Stop();
}

// The answer to a form goes to the server that sent it, never to the next one (a login answer holds
// the password), also when the next connection object lies at the address of the closed one.
TEST_F(MainWindowTest, FormsOfAClosedConnectionAreNeverAnsweredOnTheNextOne)
{
    // Lets both kinds of form run through the same steps. Show receives the flag for the tracked
    // form and the connection to mark it with, which may be null.
    struct Row {
        const char* name;
        std::function<void(MainWindow&, bool*, ConnectThread*)> show;
        std::function<void(MainWindow&)> answer;
        std::function<FormSurface*(MainWindow&)> dialog;
        const char* line; // what the window writes for the refused answer, if anything
    };
    const std::vector<Row> rows = {
        {"login",
         [](MainWindow& w, bool* d, ConnectThread* c) { w.ShowLoginDialog(CameOn(new TrackedLogin(d), c)); },
         [](MainWindow& w) {
             w.GetLoginDialog()->GetLoginEdit()->SetEditText("bob");
             w.GetLoginDialog()->GetPasswordEdit()->SetEditText("s3cret");
             w.GetLoginDialog()->GetOkButton()->OnActivate();
         },
         [](MainWindow& w) -> FormSurface* { return w.GetLoginDialog(); },
         "SEND_LOGIN: pclForm came on an earlier connection\n"},
        {"player",
         [](MainWindow& w, bool* d, ConnectThread* c) {
             w.ShowPlayerDialog(CameOn(new TrackedPlayerSelect(d), c), {"Aldo"});
         },
         [](MainWindow& w) { FirstPlayerButton(w.GetPlayerDialog())->OnActivate(); },
         [](MainWindow& w) -> FormSurface* { return w.GetPlayerDialog(); }, nullptr},
    };
    for (const Row& row : rows) {
        // Runs each row twice: with a form marked with the first connection, and with a form
        // marked with none. Neither may be answered on the second connection.
        for (bool cameOnNone : {false, true}) {
            OutputCapture capture;
            LoopbackServer first;
            Connect(first);
            bool destroyed = false;
            row.show(Window(), &destroyed, cameOnNone ? nullptr : Window().GetConnectThread());
            // Closing the connection leaves the dialog open; the next connection gets nothing.
            Window().ToggleConnection();
            // Without this check a failed disconnect would go unnoticed, and the toggle inside the
            // next Connect would close the old connection instead of opening a new one.
            ASSERT_FALSE(Window().IsConnected()) << row.name;
            LoopbackServer second;
            Connect(second);
            // The old dialog must still be open with its form. Had it been closed on disconnect,
            // the answer below would test nothing.
            ASSERT_TRUE(row.dialog(Window())->IsVisible()) << row.name;
            row.answer(Window());
            EXPECT_FALSE(row.dialog(Window())->IsVisible()) << row.name;
            EXPECT_TRUE(destroyed) << row.name;
            // Sending is immediate when it happens; a chat line sent after it arrives alone.
            Window().GetInput()->SetEditText("hi");
            PressReturn(Window().GetInput());
            // Header 5, subtype 1, ticks 4, and 4 for the text "hi" with its length: 14 bytes.
            const size_t chatSize = 5 + 1 + 4 + 4;
            EXPECT_TRUE(second.WaitBytes(chatSize, kWaitMs)) << row.name;
            const std::string got = second.Received();
            EXPECT_EQ(got.size(), chatSize) << row.name << " came on none: " << cameOnNone << "\n"
                                            << Hex(got);
            // The bytes arrive in the order they were sent, so a wrongly sent answer would stand
            // before the chat line and change this start. The id is 0x2711, and the length 0x0d is
            // 13, the frame of 14 without its start byte. The last byte is the subtype.
            EXPECT_EQ(Hex(got.substr(0, 6)), Hex(std::string("\x02\x11\x27\x0d\x00\x00", 6))) << row.name;
            EXPECT_EQ(first.Received(), "") << row.name;
            // Ends the second connection inside the round, while both the server and the flag of
            // the tracked form still exist.
            m_window.reset();
            capture.Stop();
            // Only the login row expects a message. For the player form the refusal is silent, and
            // the received bytes are the evidence.
            if (row.line != nullptr) {
                EXPECT_NE(capture.Out().find(row.line), std::string::npos) << row.name << "\n"
                                                                           << capture.Out();
            }
            EXPECT_EQ(capture.Out().find("s3cret"), std::string::npos) << row.name;
        }
    }
}

TEST_F(MainWindowTest, PlayerDialogClosedWithoutAConnectionSendsNothing)
{
    MainWindow& window = Window();
    bool destroyed = false;
    OutputCapture capture;
    window.ShowPlayerDialog(new TrackedPlayerSelect(&destroyed), {"Aldo"});
    // A right click must not count as an answer, so the form has to survive it. Only the button
    // afterwards closes the dialog and releases the form.
    window.GetPlayerDialog()->OnRightClick(230, 110);
    EXPECT_TRUE(window.GetPlayerDialog()->IsVisible()) << "a right click keeps it";
    EXPECT_FALSE(destroyed);
    FirstPlayerButton(window.GetPlayerDialog())->OnActivate();
    capture.Stop();
    EXPECT_FALSE(window.GetPlayerDialog()->IsVisible());
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(capture.Out().find("SEND_LOGIN"), std::string::npos);
}

TEST_F(MainWindowTest, ReturnWithoutAConnectionEchoesAndClearsTheLine)
{
    // The warning comes before the echo. An empty line is echoed without a warning, as there was
    // nothing to send. The text with a percent sign must come out unchanged, which would fail if
    // the line were used as a format string.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"hi", "### Not connected: the line was not sent.\nInput: 'hi'\n"},
        {"", "Input: ''\n"},
        {"100% sure", "### Not connected: the line was not sent.\nInput: '100% sure'\n"},
    };
    MainWindow& window = Window();
    for (const auto& row : rows) {
        window.GetInput()->SetEditText(row.first);
        OutputCapture capture;
        PressReturn(window.GetInput());
        capture.Stop();
        EXPECT_EQ(capture.Out(), row.second) << row.first;
        // The line is cleared even though it was not sent, so the next row starts with an empty
        // field.
        EXPECT_STREQ(window.GetInput()->GetEditText(), "") << row.first;
    }
}

TEST_F(MainWindowTest, ReturnWhileConnectedSendsTheLineAsAChatCommand)
{
    LoopbackServer server;
    OutputCapture capture;
    Connect(server);
    Window().GetInput()->SetEditText("hi");
    PressReturn(Window().GetInput());
    // SUBTYPE 0, TICKS (the synchronised clock, 4 bytes), TEXT.
    const size_t frameSize = 5 + 1 + 4 + 4;
    ASSERT_TRUE(server.WaitBytes(frameSize, kWaitMs));
    std::string got = server.Received();
    ASSERT_EQ(got.size(), frameSize) << Hex(got);
    // Bytes 6 to 9 hold the clock value, which differs from run to run. The comparison therefore
    // covers the first six bytes and then continues at byte 10 with the text.
    EXPECT_EQ(Hex(got.substr(0, 6)), Hex(std::string("\x02\x11\x27\x0d\x00\x00", 6)));
    EXPECT_EQ(Hex(got.substr(10)), Hex(WireString("hi")));
    EXPECT_STREQ(Window().GetInput()->GetEditText(), "");
    m_window.reset();
    capture.Stop();
    EXPECT_NE(capture.Out().find("Input: 'hi'\n"), std::string::npos) << capture.Out();
}

TEST_F(MainWindowTest, AChatLineGoesOutWithItsUtf8BytesAsTyped)
{
    LoopbackServer server;
    OutputCapture capture;
    Connect(server);
    // Mixes plain characters with sequences of two and three bytes, to show that the text is
    // neither converted nor cut on its way from the edit to the socket.
    const std::string text = "Hi! What? Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC";
    Window().GetInput()->SetEditText(text);
    PressReturn(Window().GetInput());
    // The size counts bytes: the text has 16 characters but 20 bytes, so the frame is 5 + 1 + 4 +
    // 2 + 20 = 32.
    const size_t frameSize = 5 + 1 + 4 + 2 + text.size();
    const bool arrived = server.WaitBytes(frameSize, kWaitMs);
    // The result of the wait is kept and checked later, so that the window is closed and the
    // capture stopped before a failed ASSERT_ can leave the test.
    m_window.reset();
    capture.Stop();
    ASSERT_TRUE(arrived);
    const std::string got = server.Received();
    ASSERT_EQ(got.size(), frameSize) << Hex(got);
    EXPECT_EQ(Hex(got.substr(10)), Hex(WireString(text)));
}

// The repaint requests for packed rectangles (1002) in the queue.
std::vector<SDL_Rect> PostedRects()
{
    // Reading empties the whole queue, including events of other kinds. A second call therefore
    // reports only what was posted since the first.
    std::vector<SDL_Rect> rects;
    for (const SDL_Event& e : DrainEvents()) {
        if (e.type == SDL_USEREVENT && e.user.code == gui::kUserInvalidateRect) {
            rects.push_back(gui::UnpackRect(e.user.data1, e.user.data2));
        }
    }
    return rects;
}

// Near the right or the bottom edge the menu moves left or up: it lies wholly on the screen.
TEST_F(MainWindowTest, ContextMenuOpenedAtAnEdgeLiesWhollyOnTheScreen)
{
    MainWindow& window = Window();
    // Covers the right edge, the bottom edge, the corner of both, a point further inside, and the
    // origin, where nothing needs to move.
    const struct {
        short x, y;
    } rows[] = {{639, 10}, {10, 479}, {639, 479}, {600, 400}, {0, 0}};
    for (const auto& row : rows) {
        window.OnRightClick(row.x, row.y);
        TestMenu* menu = window.GetTestMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_GE(menu->GetScreenX(), 0);
        EXPECT_GE(menu->GetScreenY(), 0);
        EXPECT_LE(menu->GetScreenX() + menu->GetWidth(), 640) << row.x << "," << row.y;
        EXPECT_LE(menu->GetScreenY() + menu->GetHeight(), 480) << row.x << "," << row.y;
        // The menu moves no further than it must. With a width of 100, a click at x 639 would open
        // it at 540, while a click at x 10 would leave it at 10.
        EXPECT_EQ(menu->GetScreenX(), std::min<int>(row.x, 640 - menu->GetWidth()));
        EXPECT_EQ(menu->GetScreenY(), std::min<int>(row.y, 480 - menu->GetHeight()));
        DrainEvents();
    }
}

TEST_F(MainWindowTest, EscapeShowsTheMenuAndHidesItAgain)
{
    MainWindow& window = Window();
    // Calls the toggle itself instead of sending a key. The first call has to create the dialog as
    // well as show it, and the third must show it again on top.
    window.ToggleMenuDialog();
    ASSERT_NE(window.GetMenuDialog(), nullptr);
    EXPECT_TRUE(window.GetMenuDialog()->IsVisible());
    window.ToggleMenuDialog();
    EXPECT_FALSE(window.GetMenuDialog()->IsVisible());
    window.ToggleMenuDialog();
    EXPECT_TRUE(window.GetMenuDialog()->IsVisible());
    EXPECT_TRUE(IsTopChild(window.GetMenuDialog()));
    DrainEvents();
}

TEST_F(MainWindowTest, ContextMenuOpensAtThePointerAndMovesThereOnLaterClicks)
{
    MainWindow& window = Window();
    window.OnRightClick(100, 50);
    TestMenu* menu = window.GetTestMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(IsChild(menu));
    EXPECT_TRUE(menu->IsVisible());
    EXPECT_EQ(menu->GetX(), 100);
    EXPECT_EQ(menu->GetY(), 50);
    EXPECT_EQ(menu->GetScreenX(), 100);
    EXPECT_EQ(menu->GetScreenY(), 50);
    // Opening the menu may post repaint requests of its own. They are removed so that the next
    // count covers the move alone.
    DrainEvents();

    // Visible: the place it leaves is repainted.
    SDL_Rect before;
    // The old rectangle has to be read before the second click, because the same menu object is
    // then moved.
    menu->GetRect(&before);
    window.OnRightClick(300, 200);
    EXPECT_EQ(window.GetTestMenu(), menu);
    EXPECT_EQ(menu->GetScreenX(), 300);
    EXPECT_EQ(menu->GetScreenY(), 200);
    std::vector<SDL_Rect> rects = PostedRects();
    // Exactly one request is expected, for the rectangle the menu left. Without it the old picture
    // of the menu would stay on the screen.
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].x, before.x);
    EXPECT_EQ(rects[0].y, before.y);
    EXPECT_EQ(rects[0].w, before.w);
    EXPECT_EQ(rects[0].h, before.h);

    // Hidden: shown again at the new place, nothing to repaint where it was.
    menu->OnClose();
    EXPECT_FALSE(menu->IsVisible());
    // Hiding may itself ask for a repaint, which has nothing to do with the click that follows.
    DrainEvents();
    window.OnRightClick(20, 30);
    EXPECT_TRUE(menu->IsVisible());
    EXPECT_EQ(menu->GetScreenX(), 20);
    EXPECT_EQ(menu->GetScreenY(), 30);
    EXPECT_TRUE(PostedRects().empty());
    const std::vector<gui::Surface*>& children = window.GetChildren();
    EXPECT_EQ(std::count(children.begin(), children.end(), menu), 1);
}

struct BaseCase {
    const char* name;
    int start;
    bool up;
    int expected;
};

// Tests the lower limit from both sides: 3 may go down to 2, 2 stays at 2 when lowered, and from 2
// the base can still go up.
TEST_F(MainWindowTest, PageKeysChangeTheBaseWhichNeverGoesBelowTwo)
{
    const BaseCase rows[] = {
        {"up from 50", 50, true, 51},       {"down from 50", 50, false, 49}, {"down from 3", 3, false, 2},
        {"down from 2 stays", 2, false, 2}, {"up from 2", 2, true, 3},
    };
    MainWindow& window = Window();
    OutputCapture quiet;
    for (const BaseCase& row : rows) {
        g_viewGrid.SetBase(row.start);
        // Clears the mark left by the previous row, so a dirty window afterwards proves that this
        // very call asked for a repaint. That is also expected when the base stays at 2.
        window.SetDirty(false, false);
        if (row.up) {
            window.IncreaseBase();
        } else {
            window.DecreaseBase();
        }
        EXPECT_EQ(g_viewGrid.GetBase(), row.expected) << row.name;
        EXPECT_TRUE(window.IsDirty()) << row.name;
    }
    quiet.Stop();
}

TEST_F(MainWindowTest, LogLinesReachTheTextDialogOnlyOnceItExistsAlsoWhileHidden)
{
    MainWindow& window = Window();
    // No dialog exists yet, and the line is not kept for later: the dialog must not contain it
    // once it is opened.
    window.AppendLog("before the dialog");
    window.ShowTextDialog();
    window.AppendLog("first");
    // Hiding does not detach the dialog from the log. The line written next has to be stored and
    // be the last one.
    window.GetTextDialog()->OnClose();
    window.AppendLog("while hidden");
    std::vector<std::string> lines = window.GetTextDialog()->GetOutput()->GetLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "before the dialog"), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "first"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "while hidden"), 1);
    EXPECT_EQ(lines.back(), "while hidden");
}

TEST_F(MainWindowTest, LogLinesFromOtherThreadsWhileTheDialogOpens)
{
    MainWindow& window = Window();
    // The threads use the window and both counters by reference, so they must be joined before
    // this function returns. The thread number is captured by value because the loop variable
    // changes.
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&window, &stop, &calls, t] {
            while (!stop.load()) {
                window.AppendLog("line from thread " + std::to_string(t));
                calls.fetch_add(1);
            }
        });
    }
    // Waits until the threads are demonstrably logging, so that the dialog is created in the
    // middle of their calls and not before the first one.
    while (calls.load() < 100) {
        std::this_thread::yield();
    }
    window.ShowTextDialog();
    // Each thread counts a call after making it, so at most three of the next hundred can have
    // begun before the dialog was there. The others must reach it.
    int opened = calls.load();
    while (calls.load() < opened + 100) {
        std::this_thread::yield();
    }
    stop.store(true);
    for (std::thread& writer : writers) {
        writer.join();
    }
    // Read after the threads have been joined, so nothing is added while the lines are copied.
    std::vector<std::string> lines = window.GetTextDialog()->GetOutput()->GetLines();
    // A search with rfind at position 0 tests whether the line starts with the text. The thread
    // number is ignored, as any of the three may have been heard.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("line from thread ", 0) == 0; }),
              lines.end());
}

TEST_F(MainWindowTest, DisconnectWithoutAConnectionLogsNotConnected)
{
    MainWindow& window = Window();
    OutputCapture capture;
    // With nothing to close, the call must report that and return. The exact comparison rules out
    // a second message.
    window.Disconnect();
    capture.Stop();
    EXPECT_EQ(capture.Out(), "### Not connected.\n");
    EXPECT_FALSE(window.IsConnected());
}

TEST_F(MainWindowTest, AFailedConnectionIsLoggedAndTheNextClickConnectsAgain)
{
    // A port where nothing listens: the listener is gone again before the connection starts.
    int closedPort = 0;
    {
        // The probe is used only to obtain a port number. Leaving the block destroys its listener,
        // so a connection to that port on the same machine is refused.
        LoopbackServer probe;
        closedPort = probe.GetPort();
    }
    // Three failures at different stages: a refused connection, a name that cannot be resolved
    // because the .invalid domain is reserved for that, and a port above 65535. Each has its own
    // wording in the log.
    const struct {
        std::string host;
        int port;
        std::string line;
    } rows[] = {
        {"127.0.0.1", closedPort,
         "### Could not connect to 127.0.0.1 port " + std::to_string(closedPort) + ": Connection refused.\n"},
        {"no-such-host.invalid", 2056,
         "### Could not connect to no-such-host.invalid port 2056: the host name could not be resolved.\n"},
        {"127.0.0.1", 70000,
         "### Could not connect to 127.0.0.1 port 70000: the port is not between 1 and 65535.\n"},
    };
    MainWindow& window = Window();
    for (const auto& row : rows) {
        g_settings.m_host = row.host;
        g_settings.m_port = row.port;
        OutputCapture capture;
        // From the second row on the window still has the connection that failed before. The
        // toggle must replace it with a new attempt and not treat it as something to disconnect.
        window.ToggleConnection();
        // IsConnected() is true here although the attempt fails: it tells that a connection object
        // exists. HasLiveConnection() below tells whether that object is of any use.
        const bool made = window.IsConnected();
        // The attempt runs on its own thread. The menu is opened only after that thread has ended,
        // because the caption is set from the state at that moment.
        for (int i = 0; i < kWaitMs / 10 && window.GetConnectThread()->IsRunning(); ++i) {
            SDL_Delay(10);
        }
        window.ShowMenuDialog();
        const std::string caption = window.GetMenuDialog()->GetConnectButton()->GetText();
        capture.Stop();
        EXPECT_TRUE(made) << row.host;
        EXPECT_EQ(caption, "Connect") << row.host;
        EXPECT_FALSE(window.HasLiveConnection()) << row.host;
        EXPECT_NE(capture.Out().find(row.line), std::string::npos) << capture.Out();
        EXPECT_NE(capture.Err().find("connect() failed"), std::string::npos) << row.host << capture.Err();
    }

    // The click after the failure connects, to the settings as they are now.
    LoopbackServer server;
    g_settings.m_host = "127.0.0.1";
    g_settings.m_port = server.GetPort();
    OutputCapture quiet;
    // The window still has the failed connection of the last row, so one click has to be enough to
    // drop it and connect.
    window.ToggleConnection();
    const bool accepted = server.WaitAccepted(kWaitMs);
    const bool live = window.HasLiveConnection();
    window.ShowMenuDialog();
    const std::string caption = window.GetMenuDialog()->GetConnectButton()->GetText();
    // This time the connection is live, so the same call closes it, and afterwards no connection
    // object is left.
    window.ToggleConnection();
    quiet.Stop();
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(live);
    EXPECT_EQ(caption, "Disconnect");
    EXPECT_FALSE(window.IsConnected());
}

TEST_F(MainWindowTest, ServerClosingLogsBothLinesInOrderAndTheMenuThenOffersConnect)
{
    LoopbackServer server;
    OutputCapture capture;
    Connect(server);
    server.CloseClient();
    // The pointer stays valid while the test waits, since the window keeps the ended connection
    // until the next toggle replaces it.
    ConnectThread* connection = Window().GetConnectThread();
    for (int i = 0; i < kWaitMs / 10 && connection->IsRunning(); ++i) {
        SDL_Delay(10);
    }
    bool ended = !connection->IsRunning();
    Window().ShowMenuDialog();
    std::string caption = Window().GetMenuDialog()->GetConnectButton()->GetText();
    LoopbackServer next;
    // Only the port changes, because Connect has already set the host to the local machine.
    g_settings.m_port = next.GetPort();
    // A single click must connect to the new server. If the ended connection still counted as
    // live, the click would merely disconnect and nothing would be accepted.
    Window().ToggleConnection();
    bool accepted = next.WaitAccepted(kWaitMs);
    bool live = Window().HasLiveConnection();
    Window().Disconnect();
    capture.Stop();
    EXPECT_TRUE(ended);
    EXPECT_EQ(caption, "Connect");
    EXPECT_TRUE(accepted) << "the click connected anew";
    EXPECT_TRUE(live);
    size_t closed = capture.Out().find("### You have been disconnected from the server.\n");
    size_t disconnected = capture.Out().find("### Disconnected from server.\n");
    ASSERT_NE(closed, std::string::npos) << capture.Out();
    ASSERT_NE(disconnected, std::string::npos) << capture.Out();
    // The message about the server closing the connection must come first, and the general one
    // about the end after it.
    EXPECT_LT(closed, disconnected);
}

// The connection logs its last line while the window destroys it, after the text dialog is gone.
TEST_F(MainWindowTest, DestroyingTheWindowWhileConnectedLogsToStandardOutputOnly)
{
    LoopbackServer server;
    OutputCapture capture;
    Connect(server);
    // With the text dialog open, log lines go to a child of the window, and that child is
    // destroyed along with it. This is the case in which a late line could reach a dialog that no
    // longer exists.
    Window().ShowTextDialog();
    Window().AppendLog("visible line");
    m_window.reset();
    capture.Stop();
    EXPECT_TRUE(server.WaitClosed(kWaitMs));
    size_t destroying = capture.Out().find("~ConnectThread()\n");
    size_t logged = capture.Out().find("### Disconnected from server.\n");
    ASSERT_NE(destroying, std::string::npos) << capture.Out();
    ASSERT_NE(logged, std::string::npos) << capture.Out();
    // The last line is written after the connection's destructor has begun, so logging must still
    // work at that point, on standard output alone.
    EXPECT_LT(destroying, logged);
}

} // namespace
