// gui::SDLControl: owner of the display. Reads the display options from the command line,
// initialises SDL's timer and video, names the window, opens the mode, and locks the screen
// around drawing for the event loop.
#pragma once

#include <SDL.h>

#include <cstdio>
#include <vector>

namespace gui {

class SDLControl {
public:
    SDLControl(int argc, char** argv, short width, short height, short bpp);
    virtual ~SDLControl();
    SDLControl(const SDLControl&) = delete;
    SDLControl& operator=(const SDLControl&) = delete;

    virtual void Init_SDL();

    void read_config(int argc, char** argv);
    // Writes "m_ok is true" or "m_ok is false" on every call.
    bool IsOk();
    SDL_Surface* GetScreen() const { return m_screen; }
    short GetBpp() const { return m_bpp; }
    // The requested size (the command line's or the default), as the printed state shows it.
    short GetWidth() const { return m_width; }
    short GetHeight() const { return m_height; }
    Uint32 GetVideoFlags() const { return m_videoFlags; }
    void LockScreen();
    void UnlockScreen();
    void PrintSettings();

    // Whether a video driver shows a window: the off-screen ones (dummy and the like) count as
    // showing one only when the SDL_VIDEODRIVER setting (requested, may be null) asked for them.
    static bool ShowsWindow(const char* driver, const char* requested);
    // -h or --help among the arguments.
    static bool IsHelpRequest(int argc, char** argv);
    // --version among the arguments.
    static bool IsVersionRequest(int argc, char** argv);
    // The arguments that are no option, by the rules read_config applies (a value option in the
    // last place is one of them), in order.
    static std::vector<const char*> BadArguments(int argc, char** argv);
    // The options, as the help and the report of an unknown option give them.
    static void PrintUsage(FILE* stream, const char* program);

private:
    bool m_ok = false;
    SDL_Surface* m_screen = nullptr;
    short m_width;
    short m_height;
    short m_bpp;
    bool m_hw = false;
    bool m_hwpalette = false;
    bool m_noframe = false;
    bool m_fullscreen = false;
    Uint32 m_videoFlags = 0;
};

} // namespace gui
