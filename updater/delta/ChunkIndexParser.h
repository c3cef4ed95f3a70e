// Reading a chunk index that arrives from a server (format in ChunkIndex.h): a push parser over
// bytes in any split, an explicit state machine that refuses the first byte out of bounds. It takes
// only the index of the file it expects (its size and digest, from the packing list), and holds at
// most the chunks such a file can have, so a hostile index can make it neither read nor keep more
// than the listed file's size allows.
#pragma once

#include "updater/delta/ChunkIndex.h"

#include <cstddef>
#include <cstdint>

enum ChunkIndexError {
    ChunkIndexOk,
    ChunkIndexBadMagic,      // not a chunk index
    ChunkIndexBadVersion,    // a format this reader does not know
    ChunkIndexBadParams,     // chunk bounds outside the limits (ChunkParams_Valid)
    ChunkIndexOtherFile,     // the index describes a file of another size or digest
    ChunkIndexBadCount,      // more or fewer chunks than a file of its size can have
    ChunkIndexBadLength,     // a chunk shorter than min (but the last) or longer than max, or empty
    ChunkIndexBeyondFile,    // the chunks reach beyond the file, or end before it
    ChunkIndexTrailingBytes, // bytes behind the last chunk
    ChunkIndexTruncated,     // the index ended early
};

// The parser's states: the header, then each chunk, then done; failed keeps the first error.
enum ChunkIndexState {
    ChunkIndexInHeader,
    ChunkIndexInChunk,
    ChunkIndexDone,
    ChunkIndexFailed,
};

struct ChunkIndexParser {
    ChunkIndexState state;
    ChunkIndexError error;
    int64_t expectedSize;
    unsigned char expectedDigest[kSha256Size];
    unsigned char field[kChunkIndexHeaderSize]; // the header or chunk entry being collected
    size_t have;                                // bytes of it so far
    uint64_t count;                             // chunks the header names
    int64_t covered;                            // bytes of the file the chunks so far cover
    ChunkIndex index;
};

// Starts a parser for the index of a file of expectedSize bytes with the SHA-256 expectedDigest.
void ChunkIndexParser_Init(ChunkIndexParser* parser, int64_t expectedSize,
                           const unsigned char* expectedDigest);

// Takes the next size bytes. Answers ChunkIndexOk while all is well, or the first error (and every
// later call answers it again). May throw std::bad_alloc (the chunks are kept in a vector).
ChunkIndexError ChunkIndexParser_Push(ChunkIndexParser* parser, const unsigned char* data, size_t size);

// The end of the index: answers ChunkIndexOk when a whole index was read (parser->index then holds
// it), else the error (ChunkIndexTruncated for one cut short).
ChunkIndexError ChunkIndexParser_Finish(ChunkIndexParser* parser);

// The error in words, for reports.
const char* ChunkIndex_ErrorText(ChunkIndexError error);
