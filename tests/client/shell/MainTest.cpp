// Tests of the application object under the dummy video driver: the start-up lines and the main
// window, refusal when the socket library cannot be started, the start-up events of Run, the key
// bindings and user events, log lines on their way to the text window, and shutdown.
#include "client/shell/Main.h"
#include "client/platform/LogText.h"

#include "client/dialogs/LoginDialog.h"
#include "client/dialogs/MenuDialog.h"
#include "client/dialogs/PlayerDialog.h"
#include "client/dialogs/TextDialog.h"
#include "client/game/ConnectThread.h"
#include "client/game/FormLogin.h"
#include "client/game/FormPlayerSelect.h"
#include "client/game/FormServerSelect.h"
#include "client/gui/Output.h"
#include "client/shell/Globals.h"
#include "client/shell/MainWindow.h"
#include "client/shell/ViewGrid.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/client/support/GuiTestSupport.h"
#include "tests/client/support/LoopbackServer.h"
#include "tests/client/support/OutputCapture.h"
#include "tests/client/support/TempDir.h"

namespace {

// A writable array, because argv holds plain char pointers, which a string literal does not
// convert to. The list ends with a null pointer, as a real argv does, and is passed with a count
// of 1.
char kProgram[] = "client";
char* kArgv[] = {kProgram, nullptr};
constexpr int kWaitMs = 5000;

// Each test runs in a scratch directory that holds the window's font, so that nothing but the
// lines under test reach standard error; the settings and the view grid are restored afterwards.
class MainTest : public ::testing::Test {
protected:
    // Everything that TearDown puts back is saved here: the working directory, the settings and
    // the base of the view grid. The directory has to be read before chdir changes it.
    void SetUp() override
    {
        m_dir = std::make_unique<TempDir>();
        m_dir->Write("font.ttf", ReadFile(kFontFile));
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        m_cwd = cwd;
        ASSERT_EQ(chdir(m_dir->Path().c_str()), 0);
        m_settings = g_settings;
        m_base = g_viewGrid.GetBase();
    }

    void TearDown() override
    {
        // Version 1.1 again, also when the refusal test stopped halfway, so that later tests can
        // start the socket library.
        WinsockSetHighestVersionForTest(0x0101);
        g_application = nullptr;
        g_settings = m_settings;
        g_viewGrid.SetBase(m_base);
        // The scratch directory is left before it is removed: m_dir belongs to the fixture, which
        // is destroyed only after TearDown.
        ASSERT_EQ(chdir(m_cwd.c_str()), 0);
    }

    std::unique_ptr<TempDir> m_dir;
    std::string m_cwd;
    Settings m_settings;
    int m_base = 0;
};

// The lines of the start-up that tell its steps apart.
std::vector<std::string> StepLines(const std::string& out)
{
    static const std::vector<std::string> steps = {
        "m_ok is true", "m_ok is false",       "Allt OK",
        "Ej OK",        "Update8bitPalette()", "8-bit palett till alla ytor"};
    std::vector<std::string> picked;
    for (const std::string& line : SplitLines(out)) {
        // Compares whole lines and keeps order and repeats. Both matter, since a normal start is
        // expected to give "m_ok is true" three times at set places.
        if (std::find(steps.begin(), steps.end(), line) != steps.end()) {
            picked.push_back(line);
        }
    }
    return picked;
}

// Builds a key event as SDL would deliver it. The rest is zeroed, so the key carries no character,
// and the pressed or released state is derived from the type so that the two cannot disagree.
SDL_Event KeyEvent(Uint8 type, SDLKey sym, int mod = KMOD_NONE)
{
    SDL_Event event;
    std::memset(&event, 0, sizeof(event));
    event.type = type;
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = sym;
    event.key.keysym.mod = static_cast<SDLMod>(mod);
    return event;
}

// The meaning of the pointers depends on the code: an arrived form travels in data1, a command
// number in data2.
SDL_Event UserEvent(int code, void* data1, void* data2)
{
    SDL_Event event;
    std::memset(&event, 0, sizeof(event));
    event.type = SDL_USEREVENT;
    event.user.code = code;
    event.user.data1 = data1;
    event.user.data2 = data2;
    return event;
}

using guitest::DrainEvents;

// Outstanding socket-library start-ups, released on the way.
int OutstandingStartUps()
{
    // Each call that returns 0 gives back one start-up, and the first failure means none is left:
    // with two outstanding, the third call fails and the result is 2. Call it only after the
    // application is gone, because it would take away a start-up still in use.
    int count = 0;
    while (WSACleanup() == 0) {
        ++count;
    }
    return count;
}

// Returns what follows the first line that starts with "m_fullscreen: ", without that line itself.
// If there is no such line the result is empty. This spares the tests from spelling out the
// settings printed before it.
std::vector<std::string> LinesAfterPrintedState(const std::string& out)
{
    std::vector<std::string> lines = SplitLines(out);
    std::vector<std::string> after;
    bool seen = false;
    for (const std::string& line : lines) {
        if (seen) {
            after.push_back(line);
        }
        if (line.rfind("m_fullscreen: ", 0) == 0) {
            seen = true;
        }
    }
    return after;
}

TEST_F(MainTest, NormalStartAsksTheControlTwiceAndMainOnceMoreAndBuildsTheMainWindow)
{
    // The capture encloses the inner block, so it also holds what the destructor prints. The
    // checks after the block see the state that is left once the application is gone.
    OutputCapture capture;
    {
        Main application(1, kArgv);
        g_application = &application;
        EXPECT_TRUE(application.IsOk());
        MainWindow* window = application.GetMainWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->GetWidth(), 640);
        EXPECT_EQ(window->GetHeight(), 480);
        EXPECT_EQ(window->GetControl(), &application.GetSDLControl());
        EXPECT_EQ(window->GetTextDialog(), nullptr);
    }
    capture.Stop();
    const std::vector<std::string> expected = {"m_ok is true",        "Allt OK",
                                               "Update8bitPalette()", "8-bit palett till alla ytor",
                                               "m_ok is true",        "m_ok is true"};
    EXPECT_EQ(StepLines(capture.Out()), expected) << capture.Out();
    EXPECT_EQ(capture.Err(), "");
    // The test set this pointer and never cleared it, so the application's destructor must have
    // done so.
    EXPECT_EQ(g_application, nullptr);
    EXPECT_EQ(OutstandingStartUps(), 0);
}

// The version word has the major number in its low byte and the minor one in its high byte: 0x0001
// is 1.0 and 0x0101 is 1.1.
struct RefusalCase {
    const char* name;
    WORD highest;
};

TEST_F(MainTest, RefusesToStartWithoutSocketLibraryVersion11)
{
    const RefusalCase rows[] = {
        {"socket library unavailable", 0x0000},
        {"socket library granting only 1.0", 0x0001},
    };
    for (const RefusalCase& row : rows) {
        WinsockSetHighestVersionForTest(row.highest);
        OutputCapture capture;
        {
            Main application(1, kArgv);
            EXPECT_FALSE(application.IsOk()) << row.name;
            EXPECT_EQ(application.GetMainWindow(), nullptr) << row.name;
        }
        capture.Stop();
        EXPECT_EQ(capture.Out().find("Update8bitPalette()"), std::string::npos) << row.name;
        // The control is never asked, so no "m_ok is" line appears at all.
        const std::vector<std::string> expected = {"Ej OK"};
        // The list has one entry, so neither the call of IsOk() nor the destructor may print a
        // line after the refusal.
        EXPECT_EQ(LinesAfterPrintedState(capture.Out()), expected) << row.name << capture.Out();
        EXPECT_EQ(capture.Out().find("m_ok is"), std::string::npos) << row.name;
        // Also holds where 1.0 was offered: a start-up that is turned down for its version must
        // not stay outstanding.
        EXPECT_EQ(OutstandingStartUps(), 0) << row.name;
        WinsockSetHighestVersionForTest(0x0101);
    }
}

// Records what the event loop hands to the application, then lets the dispatcher handle it.
class RecordingMain : public Main {
public:
    // The overrides note the event first and then call the base class. That call is needed, as F2
    // has to open the text window for its own request to follow. Key releases are passed on but
    // not recorded.
    RecordingMain() : Main(1, kArgv) {}
    void HandleKey(const SDL_Event* event) override
    {
        if (event->type == SDL_KEYDOWN) {
            keys.push_back(event->key.keysym.sym);
        }
        Main::HandleKey(event);
    }
    void HandleUserEvent(const SDL_Event* event) override
    {
        userCodes.push_back(event->user.code);
        // True when both data pointers are null. Only this is kept, because the data may no longer
        // exist when the test looks at the record.
        userData.push_back(event->user.data1 == nullptr && event->user.data2 == nullptr);
        Main::HandleUserEvent(event);
    }
    std::vector<int> keys;
    std::vector<int> userCodes;
    std::vector<bool> userData;
};

TEST_F(MainTest, RunPostsTheFirstRepaintAndF2ThenRunsTheLoopWithTheInputLineAsKeyTarget)
{
    OutputCapture capture;
    RecordingMain application;
    ASSERT_TRUE(application.IsOk());
    // Queued before Run's own events: the loop still dispatches the rest of that pass, then ends.
    SDL_Event quit;
    quit.type = SDL_QUIT;
    // SDL copies the event into its queue, so the local one need not outlive the call. Without a
    // queued quit, Run would not return.
    ASSERT_EQ(SDL_PushEvent(&quit), 0);
    application.Run();
    capture.Stop();
    EXPECT_TRUE(application.IsQuit());
    // The repaint first, then the request the opened text window posts for itself.
    ASSERT_EQ(application.userCodes, (std::vector<int>{1000, 1001}));
    EXPECT_TRUE(application.userData[0]);
    EXPECT_EQ(application.keys, std::vector<int>{SDLK_F2});
    MainWindow* window = application.GetMainWindow();
    ASSERT_NE(window->GetTextDialog(), nullptr);
    EXPECT_TRUE(window->GetTextDialog()->IsVisible());
    // The window's input line gets the keys although the text window was opened last, so the user
    // can type at once.
    EXPECT_EQ(application.GetInput().GetKeyTarget(), window->GetInput());
    int delay = 0;
    int interval = 0;
    SDL_GetKeyRepeat(&delay, &interval);
    // Milliseconds: a held key starts repeating after 300 and then repeats every 40.
    EXPECT_EQ(delay, 300);
    EXPECT_EQ(interval, 40);
}

TEST_F(MainTest, LogTextBeforeTheTextWindowOpensWritesStandardOutputOnly)
{
    OutputCapture capture;
    Main application(1, kArgv);
    g_application = &application;
    // A second capture inside the first. The outer one takes the lines of the start-up, so this
    // one can be compared with the logged line exactly.
    OutputCapture logging;
    // The result counts the 44 characters of the formatted text, line end included, but not the
    // "### " put in front of it.
    EXPECT_EQ(LogText("You have been disconnected from the server.\n"), 44);
    logging.Stop();
    EXPECT_EQ(logging.Out(), "### You have been disconnected from the server.\n");
    EXPECT_EQ(application.GetMainWindow()->GetTextDialog(), nullptr);
}

TEST_F(MainTest, LogTextReachesTheTextWindowWithoutItsLineEnds)
{
    OutputCapture capture;
    Main application(1, kArgv);
    g_application = &application;
    application.GetMainWindow()->ShowTextDialog();
    LogText("%s says '%s'.\r\n", "bob", "hello there");
    // Consists of line ends alone. It still adds one line to the window, an empty one, rather than
    // none or two.
    LogText("\n\r\n");
    capture.Stop();
    std::vector<std::string> lines = application.GetMainWindow()->GetTextDialog()->GetOutput()->GetLines();
    // Stops the test before the indexing below, where size() - 2 would wrap round for fewer than
    // two lines. Counting from the end leaves room for earlier lines.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "bob says 'hello there'.");
    EXPECT_EQ(lines.back(), "");
    EXPECT_NE(capture.Out().find("### bob says 'hello there'.\r\n"), std::string::npos);
}

// Records the keys that get past the application's bindings.
class RecordingEdit : public gui::Edit {
public:
    // The overrides do not call the base class, so keys are noted but edit nothing. A test can
    // therefore compare exactly which presses and releases came through.
    explicit RecordingEdit(gui::Surface* parent) : gui::Edit(parent, 0, 0, 10, 10) {}
    void OnKeyDown(SDL_keysym key) override { downs.push_back(key.sym); }
    void OnKeyUp(SDL_keysym key) override { ups.push_back(key.sym); }
    std::vector<int> downs;
    std::vector<int> ups;
};

// The predicate runs after the key was pressed and released, and gets the window and the settings
// as they are then.
struct KeyCase {
    const char* name;
    SDLKey sym;
    int mod;
    std::function<bool(MainWindow*, const Settings&)> done;
    bool repaintsWindow; // the view keys mark the whole window for repainting
};

TEST_F(MainTest, BoundKeysActOnTheMainWindowAndNeverReachAnEdit)
{
    // The two view values differ, so a key that moves the wrong one is noticed. The step is the
    // scale: Alt+Up takes 2.0 to 1.5, Alt+Right takes 1.0 to 1.5. These numbers are exact in
    // binary, so the rows can compare with ==.
    const double zx = 1.0;
    const double zy = 2.0;
    const double scale = 0.5;
    const std::vector<KeyCase> rows = {
        {"Escape", SDLK_ESCAPE, KMOD_NONE,
         [](MainWindow* w, const Settings&) {
             return w->GetMenuDialog() != nullptr && w->GetMenuDialog()->IsVisible();
         },
         false},
        {"Alt+Up", SDLK_UP, KMOD_LALT,
         [=](MainWindow*, const Settings& s) { return s.m_zy == zy - scale && s.m_zx == zx; }, true},
        {"Alt+Down", SDLK_DOWN, KMOD_LALT,
         [=](MainWindow*, const Settings& s) { return s.m_zy == zy + scale && s.m_zx == zx; }, true},
        {"Alt+Right", SDLK_RIGHT, KMOD_LALT,
         [=](MainWindow*, const Settings& s) { return s.m_zx == zx + scale && s.m_zy == zy; }, true},
        {"Alt+Left", SDLK_LEFT, KMOD_LALT,
         [=](MainWindow*, const Settings& s) { return s.m_zx == zx - scale && s.m_zy == zy; }, true},
        {"Alt+Home", SDLK_HOME, KMOD_LALT,
         [=](MainWindow*, const Settings& s) { return s.m_scale == scale * 1.05; }, true},
        {"Alt+End", SDLK_END, KMOD_LALT,
         [=](MainWindow*, const Settings& s) { return s.m_scale == scale * 0.95; }, true},
        {"Alt+Page Up", SDLK_PAGEUP, KMOD_LALT,
         [](MainWindow*, const Settings&) { return g_viewGrid.GetBase() == 51; }, true},
        {"Alt+Page Down", SDLK_PAGEDOWN, KMOD_LALT,
         [](MainWindow*, const Settings&) { return g_viewGrid.GetBase() == 49; }, true},
        {"F2", SDLK_F2, KMOD_NONE,
         [](MainWindow* w, const Settings&) {
             return w->GetTextDialog() != nullptr && w->GetTextDialog()->IsVisible();
         },
         false},
    };
    for (const KeyCase& row : rows) {
        OutputCapture quiet;
        // A new application for each row, so the menu or text window opened by one key cannot make
        // a later row pass.
        Main application(1, kArgv);
        MainWindow* window = application.GetMainWindow();
        RecordingEdit edit(window);
        window->AddChild(&edit);
        application.SetKeyTarget(&edit);
        // Even with the edit focused, the bound keys stay with the application.
        application.SetFocus(&edit);
        // Set again for each row, because the key of the row before may have changed them. The
        // grid's base starts at 50, so Page Up gives 51 and Page Down 49.
        g_settings.m_zx = zx;
        g_settings.m_zy = zy;
        g_settings.m_scale = scale;
        g_viewGrid.SetBase(50);
        // Cleared so that a dirty window afterwards is the work of the key and not of the start-up
        // or of adding the edit.
        window->SetDirty(false, false);
        SDL_Event press = KeyEvent(SDL_KEYDOWN, row.sym, row.mod);
        SDL_Event release = KeyEvent(SDL_KEYUP, row.sym, row.mod);
        application.HandleKey(&press);
        application.HandleKey(&release);
        bool done = row.done(window, g_settings);
        bool dirty = window->IsDirty();
        // The edit lives on the stack and is destroyed before the application, so the window must
        // let go of it first. The results are read before this call, which might itself mark the
        // window for repainting.
        window->RemoveChild(&edit);
        quiet.Stop();
        EXPECT_TRUE(done) << row.name;
        // Demands a repaint of the view keys only; for Escape and F2 either state is accepted.
        EXPECT_TRUE(dirty || !row.repaintsWindow) << row.name;
        EXPECT_TRUE(edit.downs.empty()) << row.name;
        // Only the press is held back. The release is passed on to the key target even for a bound
        // key.
        EXPECT_EQ(edit.ups, std::vector<int>{row.sym}) << row.name;
        // Keeps events posted by this row, such as the request of a freshly opened text window,
        // from reaching the next application.
        DrainEvents();
    }
}

// Without Alt the arrows, Home and End edit the field: they reach it and change no view setting.
TEST_F(MainTest, EditingKeysWithoutAltGoToTheEditAndLeaveTheView)
{
    OutputCapture quiet;
    Main application(1, kArgv);
    MainWindow* window = application.GetMainWindow();
    RecordingEdit edit(window);
    window->AddChild(&edit);
    application.SetKeyTarget(&edit);
    const Settings before = g_settings;
    const int base = g_viewGrid.GetBase();
    const std::vector<int> keys = {SDLK_LEFT, SDLK_RIGHT, SDLK_HOME, SDLK_END, SDLK_UP, SDLK_DOWN};
    for (int sym : keys) {
        SDL_Event press = KeyEvent(SDL_KEYDOWN, static_cast<SDLKey>(sym));
        application.HandleKey(&press);
    }
    window->RemoveChild(&edit);
    quiet.Stop();
    // Compares the order as well, and any key that was swallowed or delivered twice would make the
    // lists differ.
    EXPECT_EQ(edit.downs, keys);
    EXPECT_EQ(g_settings.m_zx, before.m_zx);
    EXPECT_EQ(g_settings.m_zy, before.m_zy);
    EXPECT_EQ(g_settings.m_scale, before.m_scale);
    EXPECT_EQ(g_viewGrid.GetBase(), base);
}

// Page Up and Page Down (also with Shift) scroll the log window by pages, Ctrl+Home and Ctrl+End
// to its ends; a hidden log window shows first. None of them reaches the chat line.
TEST_F(MainTest, TheLogKeysScrollTheLogWindow)
{
    OutputCapture quiet;
    Main application(1, kArgv);
    MainWindow* window = application.GetMainWindow();
    RecordingEdit edit(window);
    window->AddChild(&edit);
    application.SetKeyTarget(&edit);
    window->ShowTextDialog();
    gui::Output* output = window->GetTextDialog()->GetOutput();
    for (int i = 0; i < 100; ++i) {
        window->AppendLog("line " + std::to_string(i));
    }
    // A page is one line less than what is visible, so one line stays in view as an overlap. The
    // offset counts lines back from the newest. With 20 visible lines a page is 19 and the
    // furthest offset 80.
    const int page = output->GetMaxLines() - 1;
    const int most = 100 - output->GetMaxLines();
    window->GetTextDialog()->SetVisible(false);
    // The steps build on each other and do not start afresh. With 20 visible lines the offsets run
    // 19, 38, 19, 80, 0, 19, 0. The second step expects two full pages, which fit as long as no
    // more than 34 lines are visible.
    struct Step {
        SDLKey sym;
        int mod;
        int offset;
    } steps[] = {
        {SDLK_PAGEUP, KMOD_NONE, page},   {SDLK_PAGEUP, KMOD_LSHIFT, 2 * page},
        {SDLK_PAGEDOWN, KMOD_NONE, page}, {SDLK_HOME, KMOD_LCTRL, most},
        {SDLK_END, KMOD_LCTRL, 0},        {SDLK_PAGEUP, KMOD_NONE, page},
        {SDLK_PAGEDOWN, KMOD_LSHIFT, 0},
    };
    for (const Step& step : steps) {
        SDL_Event press = KeyEvent(SDL_KEYDOWN, step.sym, step.mod);
        application.HandleKey(&press);
        EXPECT_EQ(output->GetScrollOffset(), step.offset) << step.sym << " " << step.mod;
        // Only the first step finds the window hidden, and there the same key press both shows it
        // and scrolls.
        EXPECT_TRUE(window->GetTextDialog()->IsVisible()) << "shown again";
    }
    window->RemoveChild(&edit);
    quiet.Stop();
    EXPECT_TRUE(edit.downs.empty());
}

TEST_F(MainTest, OtherKeysGoToTheFocusedEdit)
{
    OutputCapture quiet;
    Main application(1, kArgv);
    MainWindow* window = application.GetMainWindow();
    RecordingEdit edit(window);
    window->AddChild(&edit);
    application.SetKeyTarget(&edit);
    const double zx = g_settings.m_zx;
    SDL_Event press = KeyEvent(SDL_KEYDOWN, SDLK_a);
    application.HandleKey(&press);
    window->RemoveChild(&edit);
    quiet.Stop();
    EXPECT_EQ(edit.downs, std::vector<int>{SDLK_a});
    EXPECT_EQ(g_settings.m_zx, zx);
    // The menu has never been created, so an ordinary letter did not trigger the binding of Escape
    // either.
    EXPECT_EQ(window->GetMenuDialog(), nullptr);
}

// Forms that report their destruction, to see when the application releases them.
template <class Base> class Tracked : public Base {
public:
    explicit Tracked(bool* destroyed) : m_destroyed(destroyed) {}
    // The forms are deleted through a base pointer, which gets here because the destructor is
    // virtual; override would not compile otherwise.
    ~Tracked() override { *m_destroyed = true; }

private:
    bool* m_destroyed;
};

TEST_F(MainTest, ArrivingFormsOpenTheirDialogsAndOtherFormsAreReleased)
{
    OutputCapture capture;
    Main application(1, kArgv);
    MainWindow* window = application.GetMainWindow();
    bool loginDestroyed = false;
    bool playerDestroyed = false;
    bool serverDestroyed = false;
    auto* login = new Tracked<Form::Login>(&loginDestroyed);
    auto* player = new Tracked<Form::PlayerSelect>(&playerDestroyed);
    auto* server = new Tracked<Form::ServerSelect>(&serverDestroyed);
    SDL_Event loginEvent = UserEvent(gui::kUserFormArrived, login, nullptr);
    SDL_Event playerEvent = UserEvent(gui::kUserFormArrived, player, nullptr);
    SDL_Event serverEvent = UserEvent(gui::kUserFormArrived, server, nullptr);
    // An event without a form must be accepted and do nothing.
    SDL_Event noForm = UserEvent(gui::kUserFormArrived, nullptr, nullptr);
    application.HandleUserEvent(&loginEvent);
    application.HandleUserEvent(&playerEvent);
    application.HandleUserEvent(&serverEvent);
    application.HandleUserEvent(&noForm);
    capture.Stop();
    ASSERT_NE(window->GetLoginDialog(), nullptr);
    EXPECT_TRUE(window->GetLoginDialog()->IsVisible());
    EXPECT_EQ(window->GetLoginDialog()->GetForm(), login);
    ASSERT_NE(window->GetPlayerDialog(), nullptr);
    EXPECT_EQ(window->GetPlayerDialog()->GetForm(), player);
    // Open dialogs still use these two forms, so they must live on. The server form opened no
    // dialog and has to be released straight away.
    EXPECT_FALSE(loginDestroyed);
    EXPECT_FALSE(playerDestroyed);
    EXPECT_TRUE(serverDestroyed);
    EXPECT_NE(capture.Out().find("Login::FormCreateDialog()\n"), std::string::npos);
    EXPECT_NE(capture.Out().find("Form::FormCreateDialog()\n"), std::string::npos);
    DrainEvents();
}

TEST_F(MainTest, FormsStillQueuedAtShutdownAreReleased)
{
    bool destroyed = false;
    OutputCapture quiet;
    {
        Main application(1, kArgv);
        // Clears what the start-up posted, so that the form is what remains in the queue.
        DrainEvents();
        SDL_Event event = UserEvent(gui::kUserFormArrived, new Tracked<Form::Login>(&destroyed), nullptr);
        // Nothing dispatches this event. SDL knows nothing of what data1 points to, so the
        // application has to take the form out of the queue and delete it when it shuts down.
        ASSERT_EQ(SDL_PushEvent(&event), 0);
    }
    quiet.Stop();
    EXPECT_TRUE(destroyed);
}

struct CommandCase {
    const char* name;
    // As wide as a pointer, because the number is stored in the event's data pointer itself, which
    // points to nothing. That also lets -1 through.
    std::intptr_t command;
    bool quits;
};

TEST_F(MainTest, CommandOneQuitsAndOtherCommandsDoNot)
{
    const CommandCase rows[] = {
        {"command 1", 1, true},
        {"command 0", 0, false},
        {"command 2", 2, false},
        {"no command", -1, false},
    };
    for (const CommandCase& row : rows) {
        OutputCapture quiet;
        // Made anew for each row, so that the quit of the first row does not carry over to the
        // others.
        Main application(1, kArgv);
        SDL_Event event = UserEvent(gui::kUserCommand, nullptr, reinterpret_cast<void*>(row.command));
        application.HandleUserEvent(&event);
        quiet.Stop();
        EXPECT_EQ(application.IsQuit(), row.quits) << row.name;
    }
}

// The connection logs its last line while the main window is being deleted: the line goes to
// standard output, and nothing reaches the window or its text dialog any more.
TEST_F(MainTest, ShutdownWhileConnectedLogsTheLastLineToStandardOutputOnly)
{
    LoopbackServer server;
    ASSERT_NE(server.GetPort(), 0);
    OutputCapture capture;
    {
        Main application(1, kArgv);
        // LogText finds the window through this pointer. It stays set when the block ends, so the
        // last line is logged while the pointer's target is being taken down.
        g_application = &application;
        MainWindow* window = application.GetMainWindow();
        window->ShowTextDialog();
        g_settings.m_host = "127.0.0.1";
        g_settings.m_port = server.GetPort();
        window->ToggleConnection();
        // Waits for the server's side, so that the block is left with a connection that really
        // exists.
        ASSERT_TRUE(server.WaitAccepted(kWaitMs));
        LogText("while connected\n");
        std::vector<std::string> lines = window->GetTextDialog()->GetOutput()->GetLines();
        // Proves that log lines do reach the text window while it lives, exactly once each. This
        // gives the check of the shutdown its contrast.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "while connected"), 1);
    }
    capture.Stop();
    // The server sees the connection end, so the destructor closed it and did not just forget it.
    EXPECT_TRUE(server.WaitClosed(kWaitMs));
    EXPECT_NE(capture.Out().find("~ConnectThread()\n"), std::string::npos) << capture.Out();
    EXPECT_NE(capture.Out().find("### Disconnected from server.\n"), std::string::npos) << capture.Out();
    EXPECT_EQ(g_application, nullptr);
}

} // namespace
