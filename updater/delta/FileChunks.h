// Cutting a local file into content-defined chunks (Chunker.h) and the SHA-256 of each: one thread
// reads and cuts, the others hash the chunks cut so far, and, when asked, one more hashes the whole
// file, so that a file is cut and hashed in about the time it takes to read it.
#pragma once

#include "updater/delta/Chunker.h"
#include "updater/sign/Sha256.h"

#include <cstdint>
#include <vector>

struct FileChunk {
    int64_t offset;
    uint32_t length;
    unsigned char digest[kSha256Size];
};

// The bytes the cutting thread reads at a time.
constexpr size_t kFileChunksBlock = 1024 * 1024;

// Cuts the size bytes of the open file fd (read with pread from offset 0; the descriptor's position
// is not used) with params and hashes each chunk on up to threads threads (below 1: every core).
// *chunks gets them in file order; with whole non-null it gets the SHA-256 of the whole file too.
// Answers 0, or -1 when the file cannot be read as size bytes (an error, or shorter than size).
int FileChunks_Cut(int fd, int64_t size, const ChunkParams& params, int threads,
                   std::vector<FileChunk>* chunks, unsigned char* whole);

struct ChunkIndex;

// The chunk index of the size bytes of fd (FileChunks_Cut with the whole file's digest). Answers 0,
// or -1 when the file cannot be read as size bytes. May throw std::bad_alloc.
int FileChunks_Index(int fd, int64_t size, const ChunkParams& params, int threads, ChunkIndex* index);
