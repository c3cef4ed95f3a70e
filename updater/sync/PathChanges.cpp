// The index of paths that change type (see PathChanges.h).
#include "updater/sync/PathChanges.h"

#include "updater/packlist/PackingList.h"
#include "updater/packlist/PackingListName.h"
#include "updater/packlist/PreviousList.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Counts the slashes, so "a/b/c" has depth 2 and "a" depth 0; PathChanges_Below uses it only to
// compare names with each other.
size_t Depth(const std::string& name)
{
    return static_cast<size_t>(std::count(name.begin(), name.end(), '/'));
}

// The first name at or behind "normal/" in a sorted range: where the names below normal begin.
template <typename Iterator, typename Key>
Iterator FirstBelow(Iterator begin, Iterator end, const std::string& below, Key key)
{
    // Binary search, so the range must already be sorted by the same byte order that key yields.
    // Searching for "a/" rather than "a" matters: "a-b" and "a.b" sort between the two and would
    // otherwise interrupt the names below "a".
    return std::lower_bound(begin, end, below,
                            [key](const auto& item, const std::string& name) { return key(item) < name; });
}

// A name shorter than below compares unequal, so no length check is needed first.
bool IsBelow(const std::string& name, const std::string& below)
{
    return name.compare(0, below.size(), below) == 0;
}

} // namespace

int PathChanges_Build(PathChanges* changes, PackingList* list, char* scratch)
{
    try {
        for (const char* line = PackingList_NextLine(list, nullptr, 0); line != nullptr;
             line = PackingList_NextLine(list, line, 0)) {
            PackingListLineKind kind = PackingList_LineKind(line);
            if (kind != PackingListObsolete && kind != PackingListEntry) {
                continue;
            }
            bool obsolete = kind == PackingListObsolete;
            // The token counts the two characters in front of the path, which the copy skips.
            size_t pathLength = PackingList_TokenLength(line) - 2;
            memcpy(scratch, line + 2, pathLength);
            scratch[pathLength] = '\0';
            // A name that cannot be prepared is left out of the index; the build goes on.
            if (PackingList_PrepareName(list, scratch, obsolete) != 0) {
                continue;
            }
            const char* name = obsolete ? scratch + 1 : scratch;
            std::string normal = PreviousList_Normal(name);
            if (obsolete) {
                // The size before the insertion is the line's place: 0 for the first removal
                // indexed, then 1, and so on.
                changes->removals.push_back({normal, name, changes->removals.size(), false});
            } else {
                changes->entries.push_back(normal);
            }
        }
        // Stable, so that removals with equal names stay in list order and PathChanges_Find meets
        // the earliest first.
        std::stable_sort(
            changes->removals.begin(), changes->removals.end(),
            [](const PathChanges::Removal& a, const PathChanges::Removal& b) { return a.normal < b.normal; });
        std::sort(changes->entries.begin(), changes->entries.end());
    } catch (const std::bad_alloc&) {
        // A half-filled index is unsorted, and the binary searches rely on sorted vectors.
        changes->removals.clear();
        changes->entries.clear();
        return -1;
    }
    return 0;
}

// The pointer leads into removals, so it holds only while that vector is not changed. Removals
// already done are returned too; the caller has to look at done.
PathChanges::Removal* PathChanges_Find(PathChanges* changes, const std::string& normal)
{
    auto found = FirstBelow(changes->removals.begin(), changes->removals.end(), normal,
                            [](const PathChanges::Removal& item) { return item.normal; });
    return found != changes->removals.end() && found->normal == normal ? &*found : nullptr;
}

std::vector<PathChanges::Removal*> PathChanges_Below(PathChanges* changes, const std::string& normal)
{
    std::string below = normal + '/';
    std::vector<PathChanges::Removal*> found;
    // Names sharing the prefix lie side by side in the sorted vector, so the scan can stop at the
    // first one that lacks it.
    for (auto item = FirstBelow(changes->removals.begin(), changes->removals.end(), below,
                                [](const PathChanges::Removal& removal) { return removal.normal; });
         item != changes->removals.end() && IsBelow(item->normal, below); ++item) {
        if (!item->done) {
            found.push_back(&*item);
        }
    }
    // With "a/b" and "a/b/c" both listed, the deeper one comes first, so a directory's contents
    // precede the directory itself. Line numbers differ, which makes the order definite without a
    // stable sort.
    std::sort(found.begin(), found.end(), [](const PathChanges::Removal* a, const PathChanges::Removal* b) {
        size_t depthA = Depth(a->normal);
        size_t depthB = Depth(b->normal);
        return depthA != depthB ? depthA > depthB : a->line < b->line;
    });
    return found;
}

bool PathChanges_HasEntriesBelow(const PathChanges* changes, const std::string& normal)
{
    std::string below = normal + '/';
    auto item = FirstBelow(changes->entries.begin(), changes->entries.end(), below,
                           [](const std::string& name) { return name; });
    // One look is enough: if the first name at or behind "normal/" does not start with it, no
    // later one does.
    return item != changes->entries.end() && IsBelow(*item, below);
}
