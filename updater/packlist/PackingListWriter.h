// The -m mode: turns a list of local file names into a packing list with each file's size,
// modification time in GMT and permission bits.
#pragma once

#include "updater/delta/Chunker.h"

#include <cstdint>
#include <cstdio>

struct PreviousList;

// What the -m writer is given beyond its input.
struct PackingListWriterOptions {
    // The old list of --previous, or null: the list then gets an obsolete line for every name of
    // PreviousList_Removals, where that puts it, written as the list's other paths are.
    const PreviousList* previous = nullptr;
    // --allow-empty: a list that holds no entry for a file is written all the same.
    bool allowEmpty = false;
    // The descriptor of the file the list ends up in (standard output by default; -1 for none): when
    // it is a regular file, an entry that names that file is left out, as a directory is.
    int outputFd = 1;
    // The chunk indexes (ChunkedWriter.h): files of at least chunkMin bytes get one; below 0, none do,
    // and the folder of indexes is listed like any other.
    int64_t chunkMin = -1;
    ChunkParams chunkParams = kChunkDefaults;
};

// Reads the input list from in to its end, in blocks of 8192 bytes, and writes the packing list to
// out; failures are reported in plain text on err. The input is itself a packing list in the reader's
// sense: entry lines ("./" and a path, nothing needed behind it), comments, blank lines, obsolete
// entries and a redirect line; a line "." (find's line for the directory itself) is left out, and a
// line of no known kind is refused with its number and text. Input that does not begin with a comment
// gets the version line for 101 and one comment line first, and its paths are then taken as they
// stand, as a reader of the output will take them; otherwise paths are decoded when the list version
// is 200 or more. For every entry: a name that does not exist gives "O" and the path token as it
// stands, a directory gives nothing, a file gives the path token as it stands and its fields.
// Every other line is copied up to its LF, followed by "\n". A list without an entry for a file is
// refused unless options.allowEmpty; then empty input gives empty output.
// Answers 0, or -1 after one report (a bad input list, no memory, a name that cannot be examined, a
// read or write error, nothing to list).
int PackingList_CreateWith(FILE* in, FILE* out, FILE* err, const PackingListWriterOptions& options);

// PackingList_CreateWith with the options' defaults and previous.
int PackingList_CreateFrom(FILE* in, FILE* out, FILE* err, const PreviousList* previous = nullptr);

// The -m mode over standard input, standard output and the error stream. Answers the exit status.
int PackingList_Create();
