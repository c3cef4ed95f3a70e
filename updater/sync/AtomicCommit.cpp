// The atomic update and the roll forward of an earlier one's journal (see AtomicCommit.h).
#include "updater/sync/AtomicCommit.h"

#include "updater/platform/FileSystem.h"
#include "updater/platform/LocalPath.h"
#include "updater/platform/Staging.h"
#include "updater/sync/SyncState.h"

#include <new>
#include <string>
#include <unordered_map>

namespace {

// Whether a directory on the way to target is a symbolic link: a journal never leads through one,
// not even to a step that would then be skipped.
bool LinkOnTheWay(const std::string& target)
{
    for (size_t slash = target.find('/'); slash != std::string::npos; slash = target.find('/', slash + 1)) {
        LocalPathKind kind = LocalPath_Examine(target.substr(0, slash).c_str(), nullptr);
        if (kind == LocalPathMissing) {
            return false;
        }
        if (kind == LocalPathLink) {
            return true;
        }
    }
    return false;
}

// Every step's way is checked before the first step is done, so a journal that would lead out of
// the tree is not followed at all. Answers 0, or -1 after the run's failure (170).
int CheckWays(SyncState* run, const Journal* journal)
{
    for (const JournalStep& step : journal->steps) {
        if (LinkOnTheWay(step.target)) {
            std::string why = "a directory on the way to '" + step.target + "' is a symbolic link";
            return Sync_Fail(run, ReportJournalRefused, Journal_Path(&run->staging).c_str(), why.c_str());
        }
    }
    return 0;
}

// A staged file goes to its target, making the directories on the way. A step whose staged file is
// gone was done before (a run that died while finishing the journal).
int Rename(SyncState* run, const JournalStep& step)
{
    std::string source = std::string(run->staging.dir) + step.staged;
    const char* target = step.target.c_str();
    if (LocalPath_Examine(source.c_str(), nullptr) != LocalPathFile) {
        return 0;
    }
    if (!LocalPath_ParentsAreReal(target, 0)) {
        return Sync_Fail(run, ReportFileOpen, target, nullptr);
    }
    if (FileSystem_Rename(source.c_str(), target) != 0) {
        if (Staging_MakeParentDirs(target) != StagingOk) {
            return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
        }
        if (FileSystem_Rename(source.c_str(), target) != 0) {
            return Sync_Fail(run, ReportFileOpen, target, nullptr);
        }
    }
    Staging_NoteInstalled(&run->staging, target);
    return 0;
}

// A removal that fails is told as a removal in the walk is, with the name in front of the reason
// (the removal's own line came long before).
void Kept(SyncState* run, int code, const JournalStep& step)
{
    std::string why = step.target + ": " + FileSystem_LastError();
    Report_Write(run->reporter, code, {why.c_str()});
}

void RemoveFile(SyncState* run, const JournalStep& step)
{
    const char* target = step.target.c_str();
    LocalPathKind kind = LocalPath_Examine(target, nullptr);
    if (kind == LocalPathMissing || kind == LocalPathUnknown || kind == LocalPathDirectory) {
        return;
    }
    if (!LocalPath_ParentsAreReal(target, 0)) {
        return;
    }
    if (FileSystem_RemoveFile(target) != 0) {
        Kept(run, ReportFileKept, step);
        return;
    }
    Staging_NoteInstalled(&run->staging, target);
    run->removedFiles += 1;
}

void RemoveDir(SyncState* run, const JournalStep& step)
{
    const char* target = step.target.c_str();
    if (LocalPath_Examine(target, nullptr) != LocalPathDirectory || !LocalPath_ParentsAreReal(target, 0)) {
        return;
    }
    if (FileSystem_RemoveDir(target) != 0) {
        Kept(run, ReportDirKept, step);
        return;
    }
    Staging_NoteInstalled(&run->staging, target);
    run->removedDirs += 1;
}

void SetMode(const JournalStep& step)
{
    const char* target = step.target.c_str();
    if (LocalPath_Examine(target, nullptr) == LocalPathFile && LocalPath_ParentsAreReal(target, 0)) {
        FileSystem_SetMode(target, step.mode);
    }
}

// Carries out every step in order (their ways checked: CheckWays); each can be done again after a
// crash without harm. Then the directories touched go on the disk. Answers 0, or -1 after the run's
// failure.
int Perform(SyncState* run, const Journal* journal)
{
    for (const JournalStep& step : journal->steps) {
        switch (step.kind) {
        case JournalRename:
            if (Rename(run, step) != 0) {
                return -1;
            }
            break;
        case JournalRemoveFile:
            RemoveFile(run, step);
            break;
        case JournalRemoveDir:
            RemoveDir(run, step);
            break;
        case JournalMode:
            SetMode(step);
            break;
        }
    }
    if (Staging_FlushTouched(&run->staging) != StagingOk) {
        return Sync_Fail(run, ReportListWrite, Journal_Path(&run->staging).c_str(), nullptr);
    }
    return 0;
}

// Gives each planned rename the staged name of its file. Answers 0, or -1 after the run's failure
// when a planned file was never staged or is no longer there.
int FillStagedNames(SyncState* run, Journal* plan)
{
    std::unordered_map<std::string, const std::string*> staged;
    for (const StagedVersionFile& file : run->atomic->version.files) {
        staged.emplace(file.target, &file.staged);
    }
    for (JournalStep& step : plan->steps) {
        if (step.kind != JournalRename) {
            continue;
        }
        auto found = staged.find(step.target);
        // A staged file that is gone (taken by another run's sweep) would read as renamed already.
        std::string path =
            found != staged.end() ? std::string(run->staging.dir) + *found->second : std::string();
        if (found == staged.end() || LocalPath_Examine(path.c_str(), nullptr) != LocalPathFile) {
            return Sync_Fail(run, ReportFileOpen, step.target.c_str(), nullptr);
        }
        step.staged = *found->second;
    }
    return 0;
}

// The commit of a walk that went well.
int Commit(SyncState* run)
{
    AtomicCommit* atomic = run->atomic;
    if (atomic->plan.steps.empty()) {
        return 0;
    }
    std::string journal = Journal_Path(&run->staging);
    if (FillStagedNames(run, &atomic->plan) != 0) {
        return -1;
    }
    // The data of every staged file is on the disk before the journal that names them.
    if (CheckWays(run, &atomic->plan) != 0) {
        return -1;
    }
    if (StagedVersion_Flush(&atomic->version) != 0 || Journal_Write(&run->staging, &atomic->plan) != 0) {
        Journal_Remove(&run->staging);
        return Sync_Fail(run, ReportListWrite, journal.c_str(), nullptr);
    }
    // From here on the journal finishes what this run cannot: the staged files stay for it.
    atomic->journalled = true;
    if (Perform(run, &atomic->plan) != 0) {
        return -1;
    }
    // Done: a journal left by a failing removal would only be finished again, to no effect.
    Journal_Remove(&run->staging);
    return 0;
}

} // namespace

int AtomicCommit_RollForward(SyncState* run)
{
    try {
        Journal journal;
        std::string why;
        JournalFound found = Journal_Read(&run->staging, &journal, &why);
        if (found == JournalAbsent) {
            return 0;
        }
        std::string path = Journal_Path(&run->staging);
        if (found == JournalRefused) {
            return Sync_Fail(run, ReportJournalRefused, path.c_str(), why.c_str());
        }
        if (found == JournalReady) {
            if (CheckWays(run, &journal) != 0) {
                return -1;
            }
            Report_Write(run->reporter, ReportJournalFinish, {static_cast<long>(journal.steps.size())});
            if (Perform(run, &journal) != 0) {
                return -1;
            }
        }
        if (Journal_Remove(&run->staging) != 0) {
            return Sync_Fail(run, ReportListWrite, path.c_str(), nullptr);
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
}

int AtomicCommit_Begin(SyncState* run)
{
    AtomicCommit* atomic = new (std::nothrow) AtomicCommit();
    if (atomic == nullptr) {
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    StagedVersion_Init(&atomic->version, &run->staging);
    InstallBatch_InitStaged(&atomic->batch, &atomic->version);
    run->atomic = atomic;
    run->staging.atomicBatch = &atomic->batch;
    run->transfer.batch = &atomic->batch;
    return 0;
}

bool AtomicCommit_Planning(const SyncState* run)
{
    return run->atomic != nullptr;
}

int AtomicCommit_Plan(SyncState* run, JournalStepKind kind, const char* target, int mode)
{
    try {
        run->atomic->plan.steps.push_back(JournalStep{kind, std::string(), target, mode});
    } catch (const std::bad_alloc&) {
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    return 0;
}

int AtomicCommit_End(SyncState* run, bool ok)
{
    if (run->atomic == nullptr) {
        return ok ? 0 : -1;
    }
    try {
        // A plan that could not be recorded whole is the run's failure already.
        ok = ok && run->failure == 0 && Commit(run) == 0;
    } catch (const std::bad_alloc&) {
        Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
        ok = false;
    }
    if (!ok) {
        // Nothing of the tree changed, or the journal finishes it next time: the new list goes, and
        // the staged files unless the journal names them.
        if (!run->atomic->journalled) {
            StagedVersion_Drop(&run->atomic->version);
        }
        SyncState_DropSavedList(run);
    }
    run->staging.atomicBatch = nullptr;
    run->transfer.batch = nullptr;
    return ok ? 0 : -1;
}

void AtomicCommit_Free(SyncState* run)
{
    delete run->atomic;
    run->atomic = nullptr;
}
