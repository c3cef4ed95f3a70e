// The line a person at a terminal reads when SIGINT or SIGTERM ends a download: the progress display
// erased and what stays of the file for the next run. The state is set by the thread that draws the
// display (the main thread: the display is drawn only for one transfer at a time) and read by the
// signal handler (PendingFile.cpp), which runs on that thread; the handler formats and writes the
// line with async-signal-safe calls only.
#pragma once

#include <cstdint>

// A download whose progress is drawn on the terminal begins: name (copied; a longer one than the
// buffer is cut) and its listed size.
void LeavingNote_Begin(const char* name, int64_t size);

// The bytes of the file so far, kept ones included.
void LeavingNote_Progress(int64_t done);

// Whether the display is on the screen now (drawn, not yet erased).
void LeavingNote_Shown(bool shown);

// The download is over: a signal now writes no line.
void LeavingNote_End();

// From the signal handler: with a download begun, erases the display and writes one line to
// standard output that tells what was kept (kept: the file's bytes stay for the next run, which
// resumes there) or that nothing was. Nothing without a download.
void LeavingNote_Write(bool kept);
