// Removing what a killed run left behind: each directory that a run writes in, or whose files it
// compares, is swept once per run for temporary files that no live run holds (StaleTemp.h).
#pragma once

#include <cstddef>

// The directories swept so far in this run. All zero is an empty record.
struct StaleTempSweep {
    char** dirs; // sorted, owned
    size_t count;
    size_t capacity;
};

// Sweeps the directory that holds path (its text up to the last '/'), unless this run has swept it
// already. A directory that cannot be read is no failure; without memory to remember it, it is swept
// again next time.
void StaleTempSweep_Beside(StaleTempSweep* sweep, const char* path);

// Releases the record; it is empty afterwards.
void StaleTempSweep_Free(StaleTempSweep* sweep);
