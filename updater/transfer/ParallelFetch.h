// The working pass with -j N: the walker goes through the list in order as without -j, but hands each
// download to one of up to N transfer threads, each with a transfer object of its own (Transfer.h: a
// connection record with its buffer and kept-alive connection, its staged file, its report lane). Transfers
// start in list order. A thread's plain reports of a file are written whole once the file is done; with -a
// each line is written whole at once, so a file's lines keep their order while lines of different
// files interleave, and the progress line 118 carries the run's totals, counted and written under
// one lock. A file's own live display is not shown (a lane is no terminal); on a terminal, without
// -a, -v and -q, one progress line for the pass (files and bytes done of the totals the counting
// pass found, rate, time left) stands below the lines written, taken off before each hand-over of
// report lines and drawn again behind them.
//
// The walker's own actions (removals, mode changes) stay in list order and in its thread; each waits
// until no queued or running transfer writes its path, a path below it or a directory on its way,
// so the directory ends as after a run of one transfer at a time.
//
// A server that serves fewer connections at a time than there are threads sheds the others (closes
// them before answering): such a thread backs off (exponential, jittered, bounded) without counting
// the attempt as long as the others make progress, so the run completes over the connections the
// server allows.
//
// The first failure (a transfer's or the walker's) stops the start of further transfers; the running
// ones finish or fail, and then the failure's report ends the reports as it would without -j, with
// its code as the run's failure. A later failure is not reported.
#pragma once

#include "updater/transfer/SyncListed.h"

struct HTTPaccess;
struct ParallelFetch;
struct Reporter;
struct RunOptions;
struct Staging;
struct TransferProgress;

// The most transfers at once that -j asks for.
constexpr int kParallelFetchMaxJobs = 32;

// The most transfer threads over connections that they share in turn (plain HTTP/1.1: the -j
// connections carry as many requests in flight each as the HTTP module sends ahead).
constexpr int kParallelFetchMaxLanes = 256;

// The lanes of a pass: -j, or, when the connection that brought the list carries several requests at
// once (an h2 connection's streams), as many as two such connections carry (at most
// kHTTPaccessMaxStreams each), when that is more; the lanes share that connection and the pool
// opens more while they want more streams than its connections carry. With -j over plain HTTP/1.1 (unless
// --no-pipelining) the -j connections carry kHTTPaccessPipelineDepth lanes each, at most
// kParallelFetchMaxLanes in all.
int ParallelFetch_Lanes(const RunOptions* options, HTTPaccess* http);

// What ParallelFetch_Add and ParallelFetch_Settle can answer besides 0.
constexpr int kParallelFetchStopped = -1;  // a failure has stopped the run
constexpr int kParallelFetchNoMemory = -2; // no memory for the job (the caller reports 126)

// Starts the parallel working pass (ParallelFetch_Lanes at least 2) of a run whose
// list came over http and whose reports go to reporter; the transfers count into progress. Sweeps
// the staging area before any thread makes a file in it. From now on the walker reports through
// ParallelFetch_Walker. Answers the pass, or null when no memory is left for it (nothing changed).
ParallelFetch* ParallelFetch_Begin(const RunOptions* options, Staging* staging, HTTPaccess* http,
                                   Reporter* reporter, TransferProgress* progress);

// Whether a pass of these options shows its progress line on the reporter's output (a terminal,
// none of -a, -v and -q): the run then counts its totals first, as with -a.
bool ParallelFetch_ShowsProgress(const RunOptions* options, const Reporter* reporter);

// The reporter the walker writes through during the pass (its lane).
Reporter* ParallelFetch_Walker(ParallelFetch* fetch);

// Queues the download of an entry (the arguments of Transfer_Download, copied), waiting while as
// many downloads wait as there are threads. Answers 0, kParallelFetchStopped or
// kParallelFetchNoMemory.
int ParallelFetch_Add(ParallelFetch* fetch, const char* reason, const char* uri, const char* localPath,
                      const char* name, const SyncListed* listed);

// Before the walker acts on target (relative to the current directory): waits until no queued or
// running download writes target, a path below it or a directory on its way. Answers 0, or
// kParallelFetchStopped.
int ParallelFetch_Settle(ParallelFetch* fetch, const char* target);

// Ends the pass after the walk: no further downloads start after a failure of the walker
// (walkerFailure, its code, or 0); the running and queued ones are waited for, the reports go to the
// run's reporter again (the record's too), and the first failure's output comes last. Answers the
// first failure's code (the walker's or a transfer's; the reporter's fatal code is set), or 0.
int ParallelFetch_End(ParallelFetch* fetch, int walkerFailure);
