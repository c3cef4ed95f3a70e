// gui::SDLControl: the command line's display options, SDL start-up, the video mode and the screen
// lock. Every step writes its diagnostic line; failures leave m_ok false for the application.
#include "client/gui/SDLControl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace gui {

namespace {

const char* FlagText(bool flag)
{
    return flag ? "true" : "false";
}

// atoi's result, stored in 16 bits as the fields are (larger numbers wrap).
short ShortValue(const char* text)
{
    return static_cast<short>(static_cast<int>(std::strtol(text, nullptr, 10)));
}

void ReportUnknownOption(const char* argument, const char* program)
{
    std::fprintf(stderr, "'%s'?\n", argument);
    SDLControl::PrintUsage(stderr, program);
}

// The command line's options: whole, case-sensitive arguments; a value option takes the next one.
struct Option {
    const char* name;
    bool takesValue;
};
constexpr Option kOptions[] = {
    {"-width", true},      {"-height", true},   {"-bpp", true},         {"-hw", false},
    {"-hwpalette", false}, {"-noframe", false}, {"-fullscreen", false},
};

// The option the argument at i names (a value option only with its value after it), null for an
// argument that is none.
const Option* OptionAt(int argc, char** argv, int i)
{
    for (const Option& option : kOptions) {
        if (std::strcmp(argv[i], option.name) == 0 && (!option.takesValue || i < argc - 1)) {
            return &option;
        }
    }
    return nullptr;
}

// The drivers that draw into memory only: nobody sees their window.
constexpr const char* kOffscreenDrivers[] = {"dummy", "offscreen", "evdev"};

bool SameName(const char* a, const char* b)
{
    return a != nullptr && b != nullptr && SDL_strcasecmp(a, b) == 0;
}

} // namespace

bool SDLControl::ShowsWindow(const char* driver, const char* requested)
{
    if (driver == nullptr || *driver == '\0') {
        return false;
    }
    for (const char* offscreen : kOffscreenDrivers) {
        if (SameName(driver, offscreen)) {
            return SameName(driver, requested);
        }
    }
    return true;
}

bool SDLControl::IsHelpRequest(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            return true;
        }
    }
    return false;
}

std::vector<const char*> SDLControl::BadArguments(int argc, char** argv)
{
    std::vector<const char*> bad;
    for (int i = 1; i < argc; ++i) {
        const Option* option = OptionAt(argc, argv, i);
        if (option == nullptr) {
            bad.push_back(argv[i]);
        } else if (option->takesValue) {
            ++i;
        }
    }
    return bad;
}

bool SDLControl::IsVersionRequest(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            return true;
        }
    }
    return false;
}

void SDLControl::PrintUsage(FILE* stream, const char* program)
{
    std::fprintf(stream, "Usage: %s [-width xx] [-height xx] [-bpp xx]\n", program);
    std::fprintf(stream, "          [-hw] [-hwpalette] [-noframe] [-fullscreen]\n");
}

SDLControl::SDLControl(int argc, char** argv, short width, short height, short bpp)
    : m_width(width), m_height(height), m_bpp(bpp)
{
    std::printf("read_config()\n");
    read_config(argc, argv);
    std::printf("Init_SDL()\n");
    Init_SDL();
    if (!m_ok) {
        std::printf("Ej OK\n");
        return;
    }
    std::printf("Set window title\n");
    SDL_WM_SetCaption("Client Window", "input");

    m_videoFlags = 0;
    if (m_hw) {
        m_videoFlags |= SDL_HWSURFACE;
    }
    if (m_hwpalette) {
        m_videoFlags |= SDL_HWPALETTE;
    }
    if (m_noframe) {
        m_videoFlags |= SDL_NOFRAME;
    }
    if (m_fullscreen) {
        m_videoFlags |= SDL_FULLSCREEN;
    }

    // The recommended depth is only shown: the mode is opened at the requested one, and SDL
    // converts when they differ.
    int recommended = SDL_VideoModeOK(m_width, m_height, m_bpp, m_videoFlags);
    if (recommended == 0) {
        std::fprintf(stderr, "Video mode not supported: %s\n", SDL_GetError());
        m_ok = false;
    } else {
        std::printf("SDL is recommending %dbpp.  Using %dbpp.\n", recommended, m_bpp);
    }
    m_screen = SDL_SetVideoMode(m_width, m_height, m_bpp, m_videoFlags);
    if (m_screen == nullptr) {
        std::fprintf(stderr, "Could not initialize SDL: %s.\n", SDL_GetError());
        m_ok = false;
    }
    std::printf("SDLControl():\n");
    PrintSettings();
}

// A control whose mode failed leaves SDL to the process-exit handler.
SDLControl::~SDLControl()
{
    if (m_ok) {
        SDL_Quit();
    }
}

void SDLControl::Init_SDL()
{
    std::printf("SDL_Init()\n");
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) < 0) {
        std::printf("SDL_Init() ej ok\n");
        std::fprintf(stderr, "SDL error: %s\n", SDL_GetError());
        m_ok = false;
        return;
    }
    std::printf("SDL_Init() OK\n");
    // A window nobody can see is no window: SDL falls back to an off-screen driver where there is
    // no display, and the client would run on unseen.
    char driver[64] = "";
    SDL_VideoDriverName(driver, sizeof(driver));
    if (!ShowsWindow(driver, std::getenv("SDL_VIDEODRIVER"))) {
        std::fprintf(stderr, "No display: the video driver '%s' shows no window.\n", driver);
        m_ok = false;
        return;
    }
    // Key presses carry the character they type (Shift and the keyboard layout applied).
    SDL_EnableUNICODE(1);
    m_ok = true;
}

// Options are whole, case-sensitive arguments. A value option takes the next argument; as the last
// argument it is reported like any unknown one. The program refuses such a command line before it
// gets here (BadArguments); anything else reading it gets the reports and goes on.
void SDLControl::read_config(int argc, char** argv)
{
    const char* program = argc > 0 ? argv[0] : "";
    for (int i = 1; i < argc; ++i) {
        const Option* option = OptionAt(argc, argv, i);
        const char* name = option != nullptr ? option->name : "";
        if (option == nullptr) {
            ReportUnknownOption(argv[i], program);
        } else if (std::strcmp(name, "-width") == 0) {
            m_width = ShortValue(argv[++i]);
        } else if (std::strcmp(name, "-height") == 0) {
            m_height = ShortValue(argv[++i]);
        } else if (std::strcmp(name, "-bpp") == 0) {
            m_bpp = ShortValue(argv[++i]);
        } else if (std::strcmp(name, "-hw") == 0) {
            m_hw = true;
        } else if (std::strcmp(name, "-hwpalette") == 0) {
            m_hwpalette = true;
        } else if (std::strcmp(name, "-noframe") == 0) {
            m_noframe = true;
        } else {
            m_fullscreen = true;
        }
    }
}

bool SDLControl::IsOk()
{
    std::printf(m_ok ? "m_ok is true\n" : "m_ok is false\n");
    return m_ok;
}

// Pixel access needs a lock when SDL says so (SDL_MUSTLOCK); a failed lock is reported and drawing
// goes on regardless.
void SDLControl::LockScreen()
{
    if (m_screen == nullptr || !SDL_MUSTLOCK(m_screen)) {
        return;
    }
    if (SDL_LockSurface(m_screen) < 0) {
        std::fprintf(stderr, "Can't lock screen: %s\n", SDL_GetError());
    }
}

void SDLControl::UnlockScreen()
{
    if (m_screen == nullptr || !SDL_MUSTLOCK(m_screen)) {
        return;
    }
    SDL_UnlockSurface(m_screen);
}

void SDLControl::PrintSettings()
{
    std::printf("m_ok: %s\n", FlagText(m_ok));
    std::printf("m_width: %d\n", m_width);
    std::printf("m_height: %d\n", m_height);
    std::printf("m_bpp: %d\n", m_bpp);
    std::printf("m_hw: %s\n", FlagText(m_hw));
    std::printf("m_hwpalette: %s\n", FlagText(m_hwpalette));
    std::printf("m_noframe: %s\n", FlagText(m_noframe));
    std::printf("m_fullscreen: %s\n", FlagText(m_fullscreen));
}

} // namespace gui
