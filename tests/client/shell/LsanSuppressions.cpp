// Leak check suppressions built into the test programs (read only by the leak sanitizer): the SDL
// 1.2 compatibility library keeps allocations from SDL_SetVideoMode past SDL_Quit.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libSDL2\n";
}
