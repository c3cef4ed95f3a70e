// The whole update or nothing (--atomic): every file the walk fetches is staged (StagedVersion.h),
// and the walk's removals and mode changes are planned instead of carried out, in the order the walk
// meets them. Only once the walk has fetched and checked every file is the plan written as the
// journal (Journal.h) and carried out; a failure before that drops the staged files, so the tree
// stays as it was. Every run, with --atomic or not, first finishes a journal an earlier run left
// (roll forward): the journal is written only when every step can be done, so finishing it is
// always right.
#pragma once

#include "updater/platform/InstallBatch.h"
#include "updater/platform/StagedVersion.h"
#include "updater/sync/Journal.h"

struct SyncState;

struct AtomicCommit {
    StagedVersion version; // the staged files
    InstallBatch batch;    // hands every transfer's finished file to version
    Journal plan;          // the steps in walk order; a rename's staged name is filled in at the commit
    bool journalled;       // the journal is written: the staged files are its from now on
};

// Before anything else of a run: finishes the journal of an earlier run, if there is one, with the
// line 171 first (a torn journal, of which no step was done, is removed without a word). A journal
// that must not be followed is the run's failure (170). Answers 0 or -1.
int AtomicCommit_RollForward(SyncState* run);

// With --atomic, before the working pass: every transfer's finished files go to the staged version
// from now on. Answers 0, or -1 after the run's failure (126).
int AtomicCommit_Begin(SyncState* run);

// Whether the run plans its steps (--atomic) instead of carrying them out.
bool AtomicCommit_Planning(const SyncState* run);

// Plans a step on target: the rename of its fetched file, a removal, or a mode change.
// Answers 0, or -1 after the run's failure (126).
int AtomicCommit_Plan(SyncState* run, JournalStepKind kind, const char* target, int mode);

// After the walk. When it went well (ok): flushes the staged files, writes the journal, carries it
// out, flushes the directories it touched and removes it; otherwise drops the staged files and the
// saved list, so that nothing of the tree changes. Answers 0, or -1 after the run's failure.
int AtomicCommit_End(SyncState* run, bool ok);

// Releases the record (harmless without one).
void AtomicCommit_Free(SyncState* run);
