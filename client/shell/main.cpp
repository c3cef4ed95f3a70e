// The client's entry point: SDL's start and exit handler, the application object, the idle
// animation thread and the event loop. The exit status is 0 in every case.
#include "client/shell/Main.h"
#include "client/shell/AnimateThread.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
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
        }
    }
    return 0;
}
