// The progress meter of one transfer, or of a run's many at once: when to redraw and what the display
// says (files done of total for a run, bytes done of total, percent, rate, time left). Pure arithmetic
// on times the caller passes in; writing it to a terminal is ProgressDisplay.h.
#pragma once

#include <cstddef>
#include <cstdint>

// A transfer that ends sooner than this shows nothing.
constexpr int64_t kProgressDelayMs = 500;
// At most ten redraws a second.
constexpr int64_t kProgressIntervalMs = 100;

struct ProgressMeter {
    int64_t total;      // bytes expected; below 0 when not known
    int64_t done;       // bytes received so far
    int64_t kept;       // of them, those there before the transfer began (a resumed download)
    int64_t startMs;    // when the transfer began
    int64_t lastDrawMs; // when the display was last drawn; below 0 before the first time
    int64_t files;      // files done of a run's many; below 0 for one transfer (not shown)
    int64_t filesTotal; // the files of the run
};

// A transfer of total bytes (below 0: not known) beginning at nowMs.
void ProgressMeter_Start(ProgressMeter* meter, int64_t total, int64_t nowMs);

// The transfer continues kept bytes that arrived before it began: they count as done, but not into
// the rate.
void ProgressMeter_Keep(ProgressMeter* meter, int64_t kept);

// The meter stands for a run of many files: files of filesTotal are done.
void ProgressMeter_Files(ProgressMeter* meter, int64_t files, int64_t filesTotal);

// Records done bytes at nowMs. Answers 1 when the display is to be drawn now (the transfer has run
// for kProgressDelayMs and the last drawing is kProgressIntervalMs old), which it then counts as
// drawn; else 0.
int ProgressMeter_Advance(ProgressMeter* meter, int64_t done, int64_t nowMs);

// Writes the display's text at nowMs into out (size bytes, terminated), in the longest of its forms
// that has at most width characters:
//   "12.3 MiB of 500.0 MiB  2%  40.1 MiB/s  0:12 left"
//   "2%  40.1 MiB/s  0:12 left"
//   "2%"
// or nothing when even the shortest does not fit. Without a known total: "12.3 MiB  40.1 MiB/s".
// For a run of many files the two longer forms begin with the files: "3 of 12 files  12.3 MiB of
// 500.0 MiB  2%  40.1 MiB/s  0:12 left", "3 of 12 files  2%  40.1 MiB/s  0:12 left"; then the
// shorter ones as above.
// The time left is "--:--" until a rate is known. Answers the length written.
size_t ProgressMeter_Format(const ProgressMeter* meter, int64_t nowMs, size_t width, char* out, size_t size);

// An amount of bytes as the display writes it: "999 B", then one decimal with KiB, MiB, GiB, TiB.
// Answers the length written.
size_t ProgressMeter_FormatBytes(int64_t bytes, char* out, size_t size);

// Seconds as "m:ss", or "h:mm:ss" from an hour on; "--:--" for a value below 0. Answers the length.
size_t ProgressMeter_FormatDuration(int64_t seconds, char* out, size_t size);
