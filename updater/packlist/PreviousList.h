// The old packing list of -m --previous: which local names it listed, and which of them a new list
// has to name as obsolete, and where, so that clients remove what the publisher removed: every file of
// the old list that the new one no longer names, every directory that holds nothing named any more,
// and every path that changed between file and directory, before the new file that needs it.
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
// each line and checked as a run checks them; the lines of a signature are comments to it. Refused are
// a file that cannot be read, the file of outputFd (the new list's: a shell that was told to write the
// new list over the old one has emptied it already), an empty file, a list the reader refuses (the
// reason is the reader's report) and a list that names no file. Each refusal is reported in plain
// text on err: "Terminated: can't read previous list 'PATH': REASON". Answers 0, or -1.
int PreviousList_Read(const char* path, FILE* err, PreviousList* previous, int outputFd = 1);

// A name as the lists compare names: "." components and empty ones (doubled '/') dropped.
std::string PreviousList_Normal(const std::string& name);

// One obsolete line that the new list has to add, and where it goes.
struct PreviousRemoval {
    std::string name; // normalised
    // The index in the new list's files of the first one that needs the path, before which the line
    // goes; the number of files when it goes behind the list's own lines.
    size_t before;
};

// The obsolete lines the new list has to add. named holds every name the new list's lines name (its
// files, its directories, its obsolete lines); files the names of its entry lines that list a file, in
// list order (each is also in named). Names are compared normalised (PreviousList_Normal).
// Removed are: the old obsolete names and the old files that named does not hold, in the old list's
// order, then every directory of such a file under which named holds nothing, deepest first; and the
// paths that change type: an old file that is now a directory above a listed file (even when named
// holds it as a directory), and everything removed below a listed file (the old directory it
// replaces). A removal goes behind the list's lines, except one that shares a path with a listed file
// (one is above the other): it goes before the first such file, since the file cannot be written
// while the old one stands in its way. The result is in the order of the list it is written to: by
// where each goes, and in the order above among those that go to the same place.
std::vector<PreviousRemoval> PreviousList_Removals(const PreviousList& previous,
                                                   const std::unordered_set<std::string>& named,
                                                   const std::vector<std::string>& files);
