// The -m mode: turns a list of local file names into a packing list with each file's size,
// modification time in GMT and permission bits.
#pragma once

#include <cstdio>

struct PreviousList;

// Reads the input list from in to its end, in blocks of 8192 bytes, and writes the packing list to
// out; failures are reported in plain text on err. The input is itself a packing list in the reader's
// sense: entry lines ("./" and a path, nothing needed behind it), comments, blank lines, obsolete
// entries and a redirect line. Empty input gives empty output. Input that does not begin with a comment
// gets the version line for 101 and one comment line first, and its paths are then taken as they
// stand, as a reader of the output will take them; otherwise paths are decoded when the list version
// is 200 or more. For every entry: a name that does not exist gives "O" and the path token as it
// stands, a directory gives nothing, a file gives the path token as it stands and its fields.
// Every other line is copied up to its LF, followed by "\n".
// Answers 0, or -1 after one report (a bad input list, no memory, a name that cannot be examined, a
// read or write error).
// With previous (the old list of --previous), the list ends with an obsolete line for every name of
// PreviousList_Obsolete that the input does not name, written as the list's other paths are.
int PackingList_CreateFrom(FILE* in, FILE* out, FILE* err, const PreviousList* previous = nullptr);

// The -m mode over standard input, standard output and the error stream. Answers the exit status.
int PackingList_Create();
