// Reports of several threads on one pair of streams. Each thread writes through the reporter of a
// lane of its own, whose streams go into memory; the lane hands what was written to the target
// reporter's streams under the sink's mutex, either every complete line at once or a whole piece of
// work (a file's reports) when the thread commits it. Nothing a thread writes is ever cut into by
// another's output.
//
// The first fatal report of all lanes is the failure of the whole: what its lane writes from then on
// (and, when the lane hands on whole pieces, the piece it belongs to) is held back until
// ReportLane_WriteFailure, so that it ends the transcript as it would in a run of one thread. What a
// lane writes after a later fatal report is dropped (a fatal report is never followed by another).
//
//     ReportSink sink;
//     ReportSink_Init(&sink, reporter);
//     ReportLane lane;                        // one per thread
//     ReportLane_Open(&lane, &sink, 1);       // 1: whole pieces, 0: line by line
//     ... the thread reports through &lane.reporter ...
//     ReportLane_Commit(&lane);               // a piece is done
//     ... all threads joined ...
//     ReportLane_WriteFailure(&lane);         // writes the first failure's output, if it is this lane's
//     ReportLane_Close(&lane);
#pragma once

#include "updater/report/Report.h"

#include <mutex>
#include <string>
#include <vector>

struct ReportLane;

// What the lanes write to: the target reporter and the mutex that every hand-over holds. The mutex
// is the sink's user's too: a write to the target's streams by another part goes under it.
struct ReportSink {
    Reporter* target;
    std::mutex mutex;
    const ReportLane* failed; // the lane of the first fatal report, or null
    // Called with the mutex held just before text is handed to the target's streams (before true)
    // and just after it (false): what stands on the terminal's last line (a live progress line)
    // goes away and comes back around it. Null: nothing.
    void (*aroundWrite)(void* context, bool before);
    void* aroundContext;
};

// Text written to one of the two streams.
struct ReportPiece {
    ReportStream stream;
    std::string text;
};

// The streams of a lane and what waits in them.
struct ReportLane {
    Reporter reporter; // the thread's reporter: the target's settings, the lane's streams
    ReportSink* sink;
    int wholePieces;                 // 1: handed on by ReportLane_Commit; 0: every complete line
    std::vector<ReportPiece> queued; // written and not yet handed on
    std::vector<ReportPiece> held;   // the first failure's output
    int failure;                     // 0; 1 when this lane's fatal report came first; 2 when later
    bool gathering;                  // line by line, but holding lines for ReportLane_Take
};

// An empty sink that writes to target (borrowed), with nothing around its writes.
void ReportSink_Init(ReportSink* sink, Reporter* target);

// Opens the lane's streams (unbuffered, into memory) and copies the target's settings (-a, -v, -q)
// into its reporter. Answers 0, or -1 when the streams cannot be had (nothing to close then).
int ReportLane_Open(ReportLane* lane, ReportSink* sink, int wholePieces);

// Hands on what the lane holds (with whole pieces: all of it; line by line: nothing is waiting but
// the start of a line), flushing the target's streams. Nothing after the lane's fatal report.
void ReportLane_Commit(ReportLane* lane);

// A place in what the lane holds, for ReportLane_CommitTo.
struct ReportLaneMark {
    size_t pieces; // the queued pieces then
    size_t length; // the length of the last of them then
};

// Where the lane's queued text ends now.
ReportLaneMark ReportLane_Mark(const ReportLane* lane);

// Hands on what the lane held at mark (taken since its last hand-over) and drops what was written
// after it: the reports of work that was undone. Nothing after the lane's fatal report.
void ReportLane_CommitTo(ReportLane* lane, ReportLaneMark mark);

// From now on until ReportLane_Take, a lane of lines holds what is written like one of whole pieces.
void ReportLane_Gather(ReportLane* lane);

// Takes what the lane holds (taken since its last hand-over) out of it, to be handed on later by
// ReportSink_Write: the reports of work that is done only once something else is. Nothing after
// the lane's fatal report. A gathering lane hands on line by line again.
std::vector<ReportPiece> ReportLane_Take(ReportLane* lane);

// Hands pieces taken from a lane (ReportLane_Take) to the sink's target, flushing its streams.
void ReportSink_Write(ReportSink* sink, const std::vector<ReportPiece>& pieces);

// The lane's thread has failed: its output from now on is the failure's, as after a fatal report
// (which usually marked it so already). Answers 1 when this lane holds the first failure, 2 when
// another lane's came first.
int ReportLane_Claim(ReportLane* lane);

// Writes the held output of the first failure when it is this lane's, and answers 1; answers 0
// otherwise.
int ReportLane_WriteFailure(ReportLane* lane);

// Hands on what is left (also a line without its end) and closes the lane's streams.
void ReportLane_Close(ReportLane* lane);
