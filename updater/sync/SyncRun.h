// The synchronisation run: fetch the packing list, save it, bring the current directory in line with
// it (compare, download, set time and mode, remove obsolete files and directories), and report in
// the plain or the status-line style. The command line prepares the HTTP record and calls it once.
#pragma once

#include "updater/sync/SyncState.h"

// The whole run. Answers 0 after the end report, or -1 after a failure with its one report
// (run->failure set); a socket library that cannot be started answers -1 without a report.
int SyncRun(SyncState* run);

// --verify: fetches the list (checked with --key as an update checks it) and compares the tree with
// its digests (VerifyTree.h), saving, staging and changing nothing. Answers 0 when every name
// matches, ReportDiffers (172) when one differs, or -1 after a failure with its one report.
int SyncRun_Verify(SyncState* run);
