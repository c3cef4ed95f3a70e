// The progress display on a terminal (see ProgressDisplay.h). The cursor position behind the line's
// text is saved once (ESC 7) and every drawing goes back there (ESC 8) and clears the rest of the
// line (ESC [ K) before writing; the text never reaches the last column, so the terminal never wraps
// or scrolls and the saved position stays right.
#include "updater/transfer/ProgressDisplay.h"

#include "updater/platform/LeavingNote.h"
#include "updater/report/Report.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace {

const char kSave[] = "\0337";
const char kBack[] = "\0338\033[K";
// The width assumed when the terminal does not say.
constexpr size_t kDefaultWidth = 80;

size_t TerminalWidth(FILE* out)
{
    winsize size = {};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return kDefaultWidth;
}

// The characters that fit behind the line's text without touching the last column.
size_t Room(const ProgressDisplay* display)
{
    size_t width = TerminalWidth(display->out);
    size_t used = display->column % width;
    // Two blanks between the line's text and the display.
    return width > used + 3 ? width - used - 3 : 0;
}

} // namespace

int64_t ProgressDisplay_Now()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int ProgressDisplay_Wanted(const Reporter* reporter)
{
    if (reporter->statusLines || reporter->verbose || reporter->quiet) {
        return 0;
    }
    return isatty(fileno(reporter->out)) ? 1 : 0;
}

void ProgressDisplay_Begin(ProgressDisplay* display, FILE* out, int enabled, int64_t total, size_t column,
                           ProgressClock clock)
{
    display->out = out;
    display->enabled = enabled;
    display->shown = 0;
    display->column = column;
    display->clock = clock != nullptr ? clock : ProgressDisplay_Now;
    ProgressMeter_Start(&display->meter, total, display->clock());
}

void ProgressDisplay_Keep(ProgressDisplay* display, int64_t kept)
{
    ProgressMeter_Keep(&display->meter, kept);
}

void ProgressDisplay_Update(ProgressDisplay* display, int64_t done)
{
    if (!display->enabled) {
        return;
    }
    int64_t now = display->clock();
    if (!ProgressMeter_Advance(&display->meter, done, now)) {
        return;
    }
    char text[160];
    size_t length = ProgressMeter_Format(&display->meter, now, Room(display), text, sizeof text);
    fputs(display->shown ? kBack : kSave, display->out);
    display->shown = 1;
    LeavingNote_Shown(true);
    if (length > 0) {
        fputs("  ", display->out);
        fputs(text, display->out);
    }
    fflush(display->out);
}

void ProgressDisplay_Erase(ProgressDisplay* display)
{
    if (!display->enabled || !display->shown) {
        return;
    }
    fputs(kBack, display->out);
    fflush(display->out);
    display->shown = 0;
    LeavingNote_Shown(false);
}
