// The working pass with -j N: the walker goes through the list in order as without -j, but hands each
// download to one of up to N transfer threads, each with its own copy of the HTTP record (its own
// buffer and kept-alive connection), its own temporary file and its own report lane. Transfers start
// in list order. A thread's plain reports of a file are written whole once the file is done; with -a
// each line is written whole at once, so a file's lines keep their order while lines of different
// files interleave, and the progress line 118 carries the run's totals, counted and written under
// one lock. The live progress display is not shown (a lane is no terminal).
//
// The walker's own actions (removals, mode changes) stay in list order and in its thread; each waits
// until no queued or running transfer writes its path, a path below it or a directory on its way,
// so the directory ends as after a run of one transfer at a time.
//
// The first failure (a transfer's or the walker's) stops the start of further transfers; the running
// ones finish or fail, and then the failure's report ends the reports as it would without -j, with
// its code as the run's failure. A later failure is not reported.
#pragma once

#include "updater/sync/CheckEntry.h"

struct SyncState;

// The most transfers at once.
constexpr int kParallelFetchMaxJobs = 32;

// Starts the parallel working pass of run (run->jobs from 2 to kParallelFetchMaxJobs): from now on
// the run's reports go through the walker's lane. Answers 0 with run->parallel set, or -1 after the
// run's failure (126).
int ParallelFetch_Begin(SyncState* run);

// Queues the download of an entry (the arguments of Sync_Download, copied), waiting while as many
// downloads wait as there are threads. Answers 0, or -1 once a failure has stopped the run.
int ParallelFetch_Add(SyncState* run, const char* reason, const char* uri, const char* localPath,
                      const char* name, const SyncListed* listed);

// Before the walker acts on target (relative to the current directory): waits until no queued or
// running download writes target, a path below it or a directory on its way. Answers 0, or -1 once a
// failure has stopped the run.
int ParallelFetch_Settle(SyncState* run, const char* target);

// Ends the pass after the walk: no further downloads start after a failure of the walker (run->failure
// set); the running and queued ones are waited for, the reports go to the run's reporter again, and
// the first failure's output comes last. Sets the run's counters and, after a failure, run->failure
// and the reporter's fatal code. Answers 0, or -1 after a failure.
int ParallelFetch_End(SyncState* run);
