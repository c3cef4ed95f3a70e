// bench_client_session: the client's own start-up (the same steps as client/shell/main.cpp) that
// connects to the host and port of globals.dat at once, by the call the menu's Connect button
// makes, instead of waiting for a person to open the menu. Under SDL's dummy video driver there is
// no input to open it with; everything after the connect is the client's unchanged code. The idle
// and chat-latency measurement (client_costs.py) runs this program.
#include "client/shell/AnimateThread.h"
#include "client/shell/Main.h"
#include "client/shell/MainWindow.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    SDL_Init(SDL_INIT_NOPARACHUTE);
    std::atexit(SDL_Quit);
    {
        Main application(argc, argv);
        g_application = &application;
        if (application.IsOk() && application.GetMainWindow() != nullptr) {
            AnimateThread animation;
            animation.SetGo(true);
            application.GetMainWindow()->ToggleConnection();
            application.Run();
        } else {
            std::fprintf(stderr, "Error in init, exiting...\n");
        }
    }
    return 0;
}
