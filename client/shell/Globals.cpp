// The client's process-wide objects, in one translation unit so that static construction runs in
// this order: standard output set up, the settings (defaults, then globals.dat), the view grid
// (whose first report main writes once it knows that the client runs: the help and the version
// print nothing else). Destruction runs in reverse at process exit, after
// SDL's exit handler, so globals.dat is written last and the settings are valid until then.
#include "client/shell/Globals.h"
#include "client/shell/SettingsFile.h"
#include "client/shell/ViewGrid.h"

#include <cstdio>

namespace {

// Standard output is usually a pipe or a file and is written from several threads: line buffering
// makes every diagnostic line leave when it is written. It is set before anything is printed.
struct LineBufferedOutput {
    LineBufferedOutput() { std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }
};
LineBufferedOutput g_lineBufferedOutput;

} // namespace

Settings g_settings;
SettingsFile g_settingsFile(g_settings, SettingsFile::kFileName);
ViewGrid g_viewGrid(false);
