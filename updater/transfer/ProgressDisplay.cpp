// The progress display on a terminal (see ProgressDisplay.h). The cursor position behind the line's
// text is saved once (ESC 7) and every drawing goes back there (ESC 8) and clears the rest of the
// line (ESC [ K) before writing; the text never reaches the last column, so the terminal never wraps
// or scrolls and the saved position stays right. Where the line's text ends is counted in screen
// cells, as the terminal places the characters.
#include "updater/transfer/ProgressDisplay.h"

#include "updater/platform/LeavingNote.h"
#include "updater/report/Report.h"

#include <clocale>
#include <cwchar>
#include <locale.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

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

// The UTF-8 character set the terminal is taken to decode names with, whatever the process's own
// locale; null when the system has none (every byte above ASCII then counts as one cell).
locale_t Utf8Locale()
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return utf8;
}

// The screen cells of the character at text[at] (*length gets its bytes).
int CellsAt(const std::string& text, size_t at, size_t* length)
{
    mbstate_t state = {};
    wchar_t wide = 0;
    size_t used = mbrtowc(&wide, text.data() + at, text.size() - at, &state);
    if (used == 0 || used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
        *length = 1;
        return 1;
    }
    *length = used;
    int cells = wcwidth(wide);
    return cells < 0 ? 1 : cells;
}

// The characters that fit behind the line's text without touching the last column.
size_t Room(const ProgressDisplay* display)
{
    size_t width = TerminalWidth(display->out);
    size_t used = ProgressDisplay_CursorColumn(display->line, width);
    // Two blanks between the line's text and the display.
    return width > used + 3 ? width - used - 3 : 0;
}

// Draws the meter's text at now behind the line's text, shortened to the room left.
void Draw(ProgressDisplay* display, int64_t now)
{
    size_t room = Room(display);
    // The cursor of a full row stands on its last character, which the erase would take away.
    if (room == 0 && !display->shown) {
        return;
    }
    char text[160];
    size_t length = ProgressMeter_Format(&display->meter, now, room, text, sizeof text);
    fputs(display->shown ? kBack : kSave, display->out);
    display->shown = 1;
    LeavingNote_Shown(true);
    if (length > 0) {
        fputs("  ", display->out);
        fputs(text, display->out);
    }
    fflush(display->out);
}

} // namespace

int64_t ProgressDisplay_Now()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

size_t ProgressDisplay_CursorColumn(const std::string& text, size_t width)
{
    locale_t utf8 = Utf8Locale();
    locale_t before =
        utf8 != static_cast<locale_t>(nullptr) ? uselocale(utf8) : static_cast<locale_t>(nullptr);
    size_t column = 0;
    for (size_t at = 0; at < text.size();) {
        size_t length = 1;
        size_t cells = static_cast<size_t>(CellsAt(text, at, &length));
        // A full row, or a character too wide for what is left of it: the next row.
        if (column + cells > width) {
            column = 0;
        }
        column += cells;
        at += length;
    }
    if (before != static_cast<locale_t>(nullptr)) {
        uselocale(before);
    }
    return column;
}

int ProgressDisplay_Wanted(const Reporter* reporter)
{
    if (reporter->statusLines || reporter->verbose || reporter->quiet) {
        return 0;
    }
    return isatty(fileno(reporter->out)) ? 1 : 0;
}

void ProgressDisplay_Begin(ProgressDisplay* display, FILE* out, int enabled, int64_t total,
                           const std::string& line, ProgressClock clock)
{
    display->out = out;
    display->enabled = enabled;
    display->shown = 0;
    display->line = line;
    display->clock = clock != nullptr ? clock : ProgressDisplay_Now;
    ProgressMeter_Start(&display->meter, total, display->clock());
}

void ProgressDisplay_Keep(ProgressDisplay* display, int64_t kept)
{
    ProgressMeter_Keep(&display->meter, kept);
}

void ProgressDisplay_Files(ProgressDisplay* display, int64_t files, int64_t filesTotal)
{
    ProgressMeter_Files(&display->meter, files, filesTotal);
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
    Draw(display, now);
}

void ProgressDisplay_Redraw(ProgressDisplay* display)
{
    if (!display->enabled || display->shown || display->meter.lastDrawMs < 0) {
        return;
    }
    Draw(display, display->clock());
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
