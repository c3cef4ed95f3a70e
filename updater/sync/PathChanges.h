// The paths of a list that change type: what the walk must remove before an entry can be written,
// looked up by normalised name (PreviousList_Normal). A list may hold its obsolete lines anywhere, also
// behind the entry that needs their paths (lists written before removals were put first), so the walk
// carries them out early and marks them done; the line itself then does nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct PackingList;

struct PathChanges {
    struct Removal {
        std::string normal; // the name compared
        std::string target; // the name as the walk removes it (relative to the current directory)
        size_t line;        // its place among the obsolete lines of the list
        bool done;          // carried out before the entry that needed its path
    };
    std::vector<Removal> removals;    // the obsolete lines, sorted by normal
    std::vector<std::string> entries; // the entries' normalised names, sorted
};

// Indexes the obsolete lines and the entries of a validated list, each name decoded as the walk
// decodes it (PackingList_PrepareName) into scratch (room for the longest token). Answers 0, or -1
// when no memory is left (nothing is indexed then).
int PathChanges_Build(PathChanges* changes, PackingList* list, char* scratch);

// The obsolete line of normal, or null.
PathChanges::Removal* PathChanges_Find(PathChanges* changes, const std::string& normal);

// The obsolete lines below the directory normal, not yet done, deepest first (in list order
// among those of one depth).
std::vector<PathChanges::Removal*> PathChanges_Below(PathChanges* changes, const std::string& normal);

// Whether the list has an entry below the directory normal.
bool PathChanges_HasEntriesBelow(const PathChanges* changes, const std::string& normal);
