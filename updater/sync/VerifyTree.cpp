// Comparing the tree with the list's digests (see VerifyTree.h).
#include "updater/sync/VerifyTree.h"

#include "updater/packlist/PackingListName.h"
#include "updater/packlist/PackingListStatus.h"
#include "updater/packlist/PreviousList.h"
#include "updater/platform/LocalPath.h"
#include "updater/platform/Staging.h"
#include "updater/sync/Journal.h"
#include "updater/sync/PathChanges.h"
#include "updater/sync/SignCheck.h"
#include "updater/sync/SyncState.h"

#include <cstring>
#include <string>

namespace {

// How an entry's local file differs, or null when it matches.
const char* EntryDiffers(SyncState* run, const char* name, const char* status)
{
    // The tests run from cheap to costly: existence, kind, size, then digest. The first that fails
    // gives the text, so a missing file is never also reported for its size.
    SyncListed listed;
    listed.size = PackingList_ParseStatus(&run->list, status, &listed.time, &listed.mode);
    SignCheck_EntryDigest(run, status, &listed);
    FileStatus local;
    LocalPathKind kind = LocalPath_Examine(name, &local);
    if (kind == LocalPathMissing) {
        return "missing";
    }
    // The kind is settled before local.size is compared, so only a regular file gets that far. The
    // parent directories must pass too, even when the name itself leads to a file.
    if (kind != LocalPathFile || !LocalPath_ParentsAreReal(name, 0)) {
        return "not a regular file";
    }
    if (local.size != listed.size) {
        return "size differs";
    }
    return SignCheck_LocalDiffers(run, name, &listed) ? "digest differs" : nullptr;
}

// Whether an obsolete name is still there (a directory that entries of the list are in stays).
bool StillThere(const PathChanges* changes, const char* target)
{
    LocalPathKind kind = LocalPath_Examine(target, nullptr);
    if (kind == LocalPathMissing) {
        return false;
    }
    // Anything but a directory counts as still there. A directory counts only when no entry lies
    // below it: with an obsolete doc and a listed doc/a, doc has to stay and is no difference.
    return kind != LocalPathDirectory || !PathChanges_HasEntriesBelow(changes, PreviousList_Normal(target));
}

} // namespace

int VerifyTree_RequireDigests(SyncState* run)
{
    PackingList* list = &run->list;
    for (const char* line = PackingList_NextLine(list, nullptr, 0); line != nullptr;
         line = PackingList_NextLine(list, line, 0)) {
        if (PackingList_LineKind(line) != PackingListEntry) {
            continue;
        }
        SyncListed listed;
        SignCheck_EntryDigest(run, line + PackingList_TokenLength(line), &listed);
        // The first entry without a digest ends the check. Obsolete lines were skipped above,
        // since only entries need one.
        if (!listed.hasHash) {
            return Sync_Fail(run, ReportNoDigests, run->uri, nullptr);
        }
    }
    return 0;
}

long VerifyTree_Walk(SyncState* run)
{
    PackingList* list = &run->list;
    PathChanges changes;
    // Borrows nameBuffer, so it has to finish before the loop below writes names there.
    if (PathChanges_Build(&changes, list, run->nameBuffer) != 0) {
        return Sync_Fail(run, ReportNoMemory, nullptr, nullptr);
    }
    long checked = 0;
    long differing = 0;
    for (const char* line = PackingList_NextLine(list, nullptr, 0); line != nullptr;
         line = PackingList_NextLine(list, line, 0)) {
        PackingListLineKind kind = PackingList_LineKind(line);
        bool obsolete = kind == PackingListObsolete;
        if (kind != PackingListEntry && !obsolete) {
            continue;
        }
        size_t token = PackingList_TokenLength(line);
        char* name = run->nameBuffer;
        // The name starts behind the token's first two characters: a token of 7 copies 5 bytes and
        // puts the terminator at name[5].
        memcpy(name, line + 2, token - 2);
        name[token - 2] = '\0';
        if (PackingList_PrepareName(list, name, obsolete) != 0) {
            run->failure = list->failure;
            return -1;
        }
        const char* how = nullptr;
        if (obsolete) {
            // Skips the first character of the prepared name. Only the local pointer moves, and it
            // is set back to the buffer for each line.
            name += 1;
            how = StillThere(&changes, name) ? "obsolete" : nullptr;
        } else {
            checked += 1;
            how = EntryDiffers(run, name, line + token);
        }
        // Parsing the status works on the list and can record a failure there, so this is tested
        // before how is believed or reported.
        if (list->failure != PackingListOk) {
            run->failure = list->failure;
            return -1;
        }
        if (how != nullptr) {
            Report_Write(run->reporter, ReportDiffers, {name, how});
            differing += 1;
        }
    }
    // An atomic update that a crash left half done: the next run finishes it.
    std::string journal = Journal_PathIn((std::string(run->options->prefix) + kStagingDirName).c_str());
    if (LocalPath_Examine(journal.c_str(), nullptr) != LocalPathMissing) {
        Report_Write(run->reporter, ReportDiffers, {journal.c_str(), "unfinished update"});
        // Obsolete names and the journal add to differing but not to checked: 10 entries with one
        // bad digest, one obsolete file and a journal give 10 checked and 3 differing.
        differing += 1;
    }
    Report_Write(run->reporter, ReportVerified, {checked, differing});
    // Zero or more here, so the caller can tell it from the -1 of a failure.
    return differing;
}
