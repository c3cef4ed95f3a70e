// Tests of gui::SDLControl under the dummy video driver: the command line, the printed state,
// the video flags, and the start-up lines in their order.
#include "client/gui/SDLControl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/client/support/OutputCapture.h"

namespace {

// The expected usage text is written out in full, so a change to the client's wording has to be
// repeated here.
const char kUsage[] = "Usage: client [-width xx] [-height xx] [-bpp xx]\n"
                      "          [-hw] [-hwpalette] [-noframe] [-fullscreen]\n";

// What one unknown argument adds to standard error. The usage text follows every one of them, so
// two bad arguments are expected as two full blocks.
std::string Unknown(const std::string& argument)
{
    return "'" + argument + "'?\n" + kUsage;
}

// argv built from strings, with "client" as the program name.
struct Arguments {
    // All strings are stored before the first pointer is taken, because a growing vector may move
    // its strings and leave earlier pointers dangling. The closing null pointer follows the C
    // convention for argv and is not counted by argc.
    explicit Arguments(const std::vector<std::string>& args)
    {
        storage.push_back("client");
        storage.insert(storage.end(), args.begin(), args.end());
        for (std::string& s : storage) {
            pointers.push_back(&s[0]);
        }
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(storage.size()); }
    char** argv() { return pointers.data(); }

    std::vector<std::string> storage;
    // Points into storage, so an Arguments object must outlive the control built from it. A copy
    // would still point at the strings of its source.
    std::vector<char*> pointers;
};

// Builds the eight lines of the state block in the order they are printed. The comparison is
// exact, so a field that is added, renamed or moved must change here as well.
std::string State(bool ok, int width, int height, int bpp, bool hw, bool hwpalette, bool noframe,
                  bool fullscreen)
{
    auto flag = [](bool f) { return std::string(f ? "true" : "false"); };
    return "m_ok: " + flag(ok) + "\nm_width: " + std::to_string(width) +
           "\nm_height: " + std::to_string(height) + "\nm_bpp: " + std::to_string(bpp) +
           "\nm_hw: " + flag(hw) + "\nm_hwpalette: " + flag(hwpalette) + "\nm_noframe: " + flag(noframe) +
           "\nm_fullscreen: " + flag(fullscreen) + "\n";
}

struct CommandLineCase {
    const char* name;
    // Without the program name, which Arguments puts in front.
    std::vector<std::string> args;
    std::string state;  // expected printed state
    std::string errors; // expected standard error
    // The exact value expected from GetVideoFlags, so an extra bit fails the row too.
    Uint32 flags;
};

TEST(SDLControlTest, CommandLine)
{
    // An unknown option does not use up the word after it, so "-Width 800" gives two complaints. A
    // known value option does: "-bpp -hw 300" reads "-hw" as the number 0, leaves m_hw false and
    // then rejects 300. 65856 does not fit in 16 bits and becomes 65856 - 65536 = 320. With no
    // value left, an option keeps the default and is reported itself.
    const std::vector<CommandLineCase> rows = {
        {"no arguments", {}, State(true, 640, 480, 16, false, false, false, false), "", 0},
        {"size and depth",
         {"-width", "800", "-height", "600", "-bpp", "32"},
         State(true, 800, 600, 32, false, false, false, false),
         "",
         0},
        {"-width as the last argument",
         {"-width"},
         State(true, 640, 480, 16, false, false, false, false),
         Unknown("-width"),
         0},
        {"-height as the last argument after a good one",
         {"-bpp", "24", "-height"},
         State(true, 640, 480, 24, false, false, false, false),
         Unknown("-height"),
         0},
        {"-Width is not -width",
         {"-Width", "800"},
         State(true, 640, 480, 16, false, false, false, false),
         Unknown("-Width") + Unknown("800"),
         0},
        {"-bpp 32 -fullscreen",
         {"-bpp", "32", "-fullscreen"},
         State(true, 640, 480, 32, false, false, false, true),
         "",
         SDL_FULLSCREEN},
        {"-noframe", {"-noframe"}, State(true, 640, 480, 16, false, false, true, false), "", SDL_NOFRAME},
        {"-hw -hwpalette",
         {"-hw", "-hwpalette"},
         State(true, 640, 480, 16, true, true, false, false),
         "",
         SDL_HWSURFACE | SDL_HWPALETTE},
        {"a value option takes the next argument whatever it is",
         {"-bpp", "-hw", "300"},
         State(true, 640, 480, 0, false, false, false, false),
         Unknown("300"),
         0},
        {"numbers wrap in 16 bits",
         {"-width", "65856"},
         State(true, 320, 480, 16, false, false, false, false),
         "",
         0},
        {"a number's leading digits",
         {"-height", "400px"},
         State(true, 640, 400, 16, false, false, false, false),
         "",
         0},
        {"unknown arguments never stop the parsing",
         {"x", "-width", "320", "y"},
         State(true, 320, 480, 16, false, false, false, false),
         Unknown("x") + Unknown("y"),
         0},
    };
    for (const CommandLineCase& row : rows) {
        Arguments arguments(row.args);
        // Started before the control exists and stopped after the inner block has destroyed it, so
        // text from the constructor and the destructor is caught alike.
        OutputCapture capture;
        {
            gui::SDLControl control(arguments.argc(), arguments.argv(), 640, 480, 16);
            EXPECT_EQ(control.GetVideoFlags(), row.flags) << row.name;
            // Rows test the parsing, so one whose mode cannot be opened still has its flags and
            // text checked. Where there is a screen, it must be as wide as the control reports.
            if (control.GetScreen() != nullptr) {
                EXPECT_EQ(control.GetScreen()->w, control.GetWidth()) << row.name;
            }
        }
        capture.Stop();
        EXPECT_EQ(capture.Err(), row.errors) << row.name;
        const std::string out = capture.Out();
        // The start-up lines before the state depend on the display and are cut off here. The rest
        // must match to its end, so nothing may be printed after the state, not even on
        // destruction.
        const size_t state = out.find("m_ok: ");
        // Stops here when the state was not printed, since substr would throw on npos.
        ASSERT_NE(state, std::string::npos) << row.name << "\n" << out;
        EXPECT_EQ(out.substr(state), row.state) << row.name;
    }
}

TEST(SDLControlTest, StartUpLinesInOrder)
{
    Arguments arguments({"-bpp", "32"});
    OutputCapture capture;
    {
        gui::SDLControl control(arguments.argc(), arguments.argv(), 640, 480, 16);
        ASSERT_NE(control.GetScreen(), nullptr);
        EXPECT_EQ(control.GetScreen()->w, 640);
        EXPECT_EQ(control.GetScreen()->h, 480);
        EXPECT_EQ(control.GetScreen()->format->BitsPerPixel, 32);
        EXPECT_EQ(control.GetBpp(), 32);
        char* title = nullptr;
        char* icon = nullptr;
        // SDL hands out pointers to its own strings, so they are not freed and are read while the
        // control is alive.
        SDL_WM_GetCaption(&title, &icon);
        ASSERT_NE(title, nullptr);
        ASSERT_NE(icon, nullptr);
        EXPECT_STREQ(title, "Client Window");
        EXPECT_STREQ(icon, "input");
    }
    capture.Stop();
    const std::vector<std::string> lines = SplitLines(capture.Out());
    const std::vector<std::string> before = {"read_config()", "Init_SDL()", "SDL_Init()", "SDL_Init() OK",
                                             "Set window title"};
    // Five fixed lines, the depth line and the "SDLControl():" heading, then eight state lines: 15
    // in all. The assertion also guards the indexes up to 14 used below.
    ASSERT_EQ(lines.size(), before.size() + 2 + 8) << capture.Out();
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), before);
    // The recommended depth is the display's; the mode uses the requested one.
    EXPECT_TRUE(std::regex_match(lines[5], std::regex("SDL is recommending [0-9]+bpp\\.  Using 32bpp\\.")))
        << lines[5];
    EXPECT_EQ(lines[6], "SDLControl():");
    EXPECT_EQ(lines[7], "m_ok: true");
    EXPECT_EQ(lines[14], "m_fullscreen: false");
}

TEST(SDLControlTest, IsOkWritesItsLineOnEveryCall)
{
    Arguments arguments({});
    // Takes the start-up text out of the way. It is stopped before the second capture begins,
    // which then holds the IsOk lines alone.
    OutputCapture construction;
    gui::SDLControl control(arguments.argc(), arguments.argv(), 640, 480, 16);
    construction.Stop();
    OutputCapture capture;
    EXPECT_TRUE(control.IsOk());
    EXPECT_TRUE(control.IsOk());
    EXPECT_TRUE(control.IsOk());
    capture.Stop();
    EXPECT_EQ(capture.Out(), "m_ok is true\nm_ok is true\nm_ok is true\n");
}

TEST(SDLControlTest, SoftwareScreenNeedsNoLock)
{
    Arguments arguments({});
    OutputCapture capture;
    gui::SDLControl control(arguments.argc(), arguments.argv(), 640, 480, 16);
    // Without -hw the screen is a software surface, for which SDL_MUSTLOCK is false. The pair of
    // calls must then go through without an error message.
    control.LockScreen();
    control.UnlockScreen();
    capture.Stop();
    ASSERT_NE(control.GetScreen(), nullptr);
    EXPECT_FALSE(SDL_MUSTLOCK(control.GetScreen()));
    EXPECT_EQ(capture.Err(), "");
}

// Runs with a video driver that does not exist, so SDL_Init fails.
class SDLControlFailureTest : public ::testing::Test {
protected:
    // SDL reads this variable when its video part starts, so it is set before the control is
    // built. The last argument makes it replace a value that is already there.
    void SetUp() override { setenv("SDL_VIDEODRIVER", "no-such-driver", 1); }
    // The environment belongs to the whole process, so the dummy driver is put back for later
    // tests, and SDL_Quit clears what the failed start left behind.
    void TearDown() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        SDL_Quit();
    }
};

TEST_F(SDLControlFailureTest, FailedInitialisationOpensNoMode)
{
    Arguments arguments({});
    OutputCapture capture;
    {
        gui::SDLControl control(arguments.argc(), arguments.argv(), 640, 480, 16);
        EXPECT_EQ(control.GetScreen(), nullptr);
        EXPECT_FALSE(control.IsOk());
    }
    capture.Stop();
    // The title, depth and state lines are absent because start-up ends at the failure. The last
    // line comes from the IsOk call above, not from the constructor.
    EXPECT_EQ(capture.Out(), "read_config()\nInit_SDL()\nSDL_Init()\nSDL_Init() ej ok\nEj OK\n"
                             "m_ok is false\n");
    // Only the prefix is compared, as the rest of the line is SDL's own wording.
    EXPECT_EQ(capture.Err().rfind("SDL error: ", 0), 0u) << capture.Err();
    EXPECT_EQ(SplitLines(capture.Err()).size(), 1u) << capture.Err();
}

// An off-screen driver is a window only when SDL_VIDEODRIVER asked for it; a real one always is.
TEST(SDLControlDriverTest, OffScreenDriversShowAWindowOnlyWhenAskedFor)
{
    // The driver in use is looked at first: "wayland" shows a window even though "dummy" was
    // requested. For "dummy" and "offscreen" the request must name the same driver, in upper or
    // lower case. An empty or null driver means no window, whatever was asked for.
    const struct {
        const char* driver;
        const char* requested;
        bool shows;
    } rows[] = {
        {"x11", nullptr, true},           {"x11", "x11", true},      {"wayland", "dummy", true},
        {"dummy", nullptr, false},        {"dummy", "", false},      {"dummy", "x11", false},
        {"dummy", "dummy", true},         {"dummy", "DUMMY", true},  {"offscreen", nullptr, false},
        {"offscreen", "offscreen", true}, {"evdev", nullptr, false}, {"", nullptr, false},
        {nullptr, "dummy", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(gui::SDLControl::ShowsWindow(row.driver, row.requested), row.shows)
            << (row.driver ? row.driver : "(null)") << " / " << (row.requested ? row.requested : "(null)");
    }
}

TEST(SDLControlDriverTest, HelpIsMinusHOrDoubleDashHelpAnywhere)
{
    Arguments alone({"-h"});
    EXPECT_TRUE(gui::SDLControl::IsHelpRequest(alone.argc(), alone.argv()));
    Arguments late({"-width", "800", "--help"});
    EXPECT_TRUE(gui::SDLControl::IsHelpRequest(late.argc(), late.argv()));
    // Near misses: the single-dash long form, the double-dash short form and the bare letter must
    // not count as a request for help.
    Arguments none({"-hw", "-help", "--h", "h"});
    EXPECT_FALSE(gui::SDLControl::IsHelpRequest(none.argc(), none.argv()));
    // Just the program name, so there is no argument to look at.
    Arguments program({});
    EXPECT_FALSE(gui::SDLControl::IsHelpRequest(program.argc(), program.argv()));
}

} // namespace
