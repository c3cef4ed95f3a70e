// Comparing an entry with its local file (see CheckEntry.h).
#include "updater/sync/CheckEntry.h"

#include "updater/packlist/PackingListStatus.h"
#include "updater/platform/LocalPath.h"
#include "updater/sync/SyncState.h"

namespace {

// The owner's read, write and execute bits: the ones that decide whether the owner can use the file.
constexpr int kOwnerBits = 0700;
// A local file newer than listed by less than this counts as unchanged (file systems that keep
// times in two-second steps round them).
constexpr int64_t kNewerTolerance = 2;

} // namespace

const char* PackingList_CheckEntry(SyncState* run, const char* name, const char* status, SyncListed* listed)
{
    listed->size = PackingList_ParseStatus(&run->list, status, &listed->time, &listed->mode);
    if (run->list.failure != PackingListOk) {
        return nullptr;
    }
    FileStatus local;
    if (LocalPath_Examine(name, &local) != LocalPathFile) {
        return "N";
    }
    if (local.modified < listed->time) {
        return "D.lt";
    }
    if (local.modified >= listed->time + kNewerTolerance) {
        return "D.gt";
    }
    if (local.size != listed->size) {
        return "S.ne";
    }
    int given = listed->mode & ~run->options->creationMask;
    if (listed->mode != 0 && (given & kOwnerBits) != (local.mode & kOwnerBits)) {
        return "M";
    }
    if (!run->counting) {
        Report_Trace(run->reporter, 0, "%s Unmodified from packing list\n", name);
    }
    return nullptr;
}
