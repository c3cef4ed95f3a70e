// Leak check suppressions built into the benchmark programs that open a screen (read only by the
// leak sanitizer, in a sanitizer build): the SDL 1.2 compatibility library keeps allocations from
// SDL_SetVideoMode past SDL_Quit; they are the library's, not ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libSDL2\n";
}
