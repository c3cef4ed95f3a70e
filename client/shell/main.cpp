// The client's entry point: the command line (the help, the version, bad arguments), SDL's start
// and exit handler, the application object, the idle animation thread and the event loop. The exit
// status is 0 after a run (and after the help and the version), 1 when no visible window could be
// opened, 2 for a command line with arguments that are no options.
#include "client/shell/Main.h"
#include "client/gui/SDLControl.h"
#include "client/shell/AnimateThread.h"
#include "client/shell/ViewGrid.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kUsageError = 2;

// Ends the process without the exit handlers: the settings file is neither created nor rewritten.
[[noreturn]] void EndNow(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace

int main(int argc, char** argv)
{
    const char* program = argc > 0 ? argv[0] : "client";
    if (gui::SDLControl::IsHelpRequest(argc, argv)) {
        gui::SDLControl::PrintUsage(stdout, program);
        std::printf("       %s -h | --help\n", program);
        std::printf("       %s --version\n", program);
        EndNow(0);
    }
    if (gui::SDLControl::IsVersionRequest(argc, argv)) {
        std::printf("client (%s) %s\n", CLIENT_PACKAGE_NAME, CLIENT_PACKAGE_VERSION);
        EndNow(0);
    }
    const std::vector<const char*> bad = gui::SDLControl::BadArguments(argc, argv);
    if (!bad.empty()) {
        for (const char* argument : bad) {
            std::fprintf(stderr, "'%s'?\n", argument);
        }
        gui::SDLControl::PrintUsage(stderr, program);
        EndNow(kUsageError);
    }
    g_viewGrid.Report();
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
