// The client's entry point: the help, SDL's start and exit handler, the application object, the
// idle animation thread and the event loop. The exit status is 0 after a run (and after the help),
// 1 when no visible window could be opened.
#include "client/shell/Main.h"
#include "client/gui/SDLControl.h"
#include "client/shell/AnimateThread.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (gui::SDLControl::IsHelpRequest(argc, argv)) {
        gui::SDLControl::PrintUsage(stdout, argc > 0 ? argv[0] : "client");
        std::printf("       %s -h | --help\n", argc > 0 ? argv[0] : "client");
        // Without the exit handlers: the settings file is neither created nor rewritten.
        std::fflush(stdout);
        std::_Exit(0);
    }
    int status = 0;
    // What SDL's own start-up code does before main on other platforms. SDL_Quit registered here
    // runs at exit before the static objects are destroyed, so the settings are written after it.
    SDL_Init(SDL_INIT_NOPARACHUTE);
    std::atexit(SDL_Quit);
    {
        Main application(argc, argv);
        g_application = &application;
        if (application.IsOk()) {
            AnimateThread animation;
            animation.SetGo(true);
            application.Run();
        } else {
            std::fprintf(stderr, "Error in init, exiting...\n");
            status = 1;
        }
    }
    return status;
}
