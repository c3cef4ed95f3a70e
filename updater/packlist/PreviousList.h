// The old packing list of -m --previous: which local names it listed, and which of them a new list
// has to name as obsolete so that clients remove what the publisher removed: every file of the old
// list that the new one no longer names, and every directory that holds nothing named any more.
#pragma once

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

// The local names of an old list, in list order: those of its entries and, kept on so that a client
// that skipped a list still removes them, those of its obsolete lines.
struct PreviousList {
    std::vector<std::string> files;    // entry lines
    std::vector<std::string> obsolete; // obsolete lines
};

// Reads the list at path with the list's reader: names decoded under the list version in force at
// each line and checked as a run checks them; the lines of a signature are comments to it. Failures
// are reported in plain text on err: "Terminated: can't read previous list 'PATH': REASON", or the
// reader's own report for a list it refuses. Answers 0, or -1.
int PreviousList_Read(const char* path, FILE* err, PreviousList* previous);

// A name as the lists compare names: "." components and empty ones (doubled '/') dropped.
std::string PreviousList_Normal(const std::string& name);

// The names the new list has to add as obsolete, in the order a run removes them: first the old
// obsolete names and the old files that named does not hold (names normalised by the caller or
// not, they are compared normalised), in the old list's order; then every directory of such a file
// under which named holds nothing, deepest first. A name that named holds, or under which it holds
// a name, is never among them.
std::vector<std::string> PreviousList_Obsolete(const PreviousList& previous,
                                               const std::unordered_set<std::string>& named);
