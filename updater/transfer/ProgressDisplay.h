// The live progress display of a download on a terminal: drawn behind the "reason name..." that
// opens the file's line, redrawn in place, and erased again before the line goes on, so that what
// stays on the screen is the plain transcript. With -j one display stands for the whole pass on a
// line of its own below the files' lines (its line text empty): erased before report lines are
// written and drawn again behind them (ProgressDisplay_Redraw). The text and its timing are
// ProgressMeter.h.
#pragma once

#include "updater/transfer/ProgressMeter.h"

#include <cstdio>
#include <string>

struct Reporter;

// The clock of the display in milliseconds; a test puts a fake one in.
typedef int64_t (*ProgressClock)();

struct ProgressDisplay {
    FILE* out;           // the terminal
    int enabled;         // 0: every call does nothing
    int shown;           // the cursor position is saved and something may stand behind it
    std::string line;    // the text of the line in front of the display, as the terminal got it
    ProgressClock clock; // milliseconds of a monotonic clock
    ProgressMeter meter;
};

// 1 when a display belongs on the reporter's output: a terminal, and none of status lines, traces
// (which write onto the same line) and quiet output asked for; else 0.
int ProgressDisplay_Wanted(const Reporter* reporter);

// Begins a transfer of total bytes (below 0: not known) whose line holds the text line so far (copied).
// A display that is not enabled stays silent throughout. A clock of null is the monotonic clock.
void ProgressDisplay_Begin(ProgressDisplay* display, FILE* out, int enabled, int64_t total,
                           const std::string& line, ProgressClock clock);

// Where a terminal of width columns leaves the cursor once text was written from the start of a line:
// its column on the last row (from 0), or width when that row is full and the next character would
// wrap. Text is measured in screen cells (UTF-8 decoded, each character as wide as wcwidth says, a
// wide one that does not fit at the end of a row going to the next; a byte that is no UTF-8 takes one
// cell), not in bytes.
size_t ProgressDisplay_CursorColumn(const std::string& text, size_t width);

// The transfer continues kept bytes (ProgressMeter_Keep): done from the start, not in the rate.
void ProgressDisplay_Keep(ProgressDisplay* display, int64_t kept);

// The transfer has done bytes: draws when the meter says so (never in the first half second, at most
// ten times a second), shortened to the room left on the terminal's line, and flushes. A line that
// fills its last row leaves no room: nothing is drawn behind it.
void ProgressDisplay_Update(ProgressDisplay* display, int64_t done);

// The display stands for a run of many files, files of filesTotal done (ProgressMeter_Files).
void ProgressDisplay_Files(ProgressDisplay* display, int64_t files, int64_t filesTotal);

// Draws the display again at once where the cursor stands now (after ProgressDisplay_Erase and the
// lines written since), when it has been drawn before; else nothing.
void ProgressDisplay_Redraw(ProgressDisplay* display);

// Takes the display off the line, leaving the cursor where the line's own text ended, and flushes.
// Harmless when nothing was drawn.
void ProgressDisplay_Erase(ProgressDisplay* display);

// The monotonic clock in milliseconds.
int64_t ProgressDisplay_Now();
