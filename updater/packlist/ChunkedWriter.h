// The chunk indexes of -m: for every listed file of at least a threshold size, the file's chunk index
// (ChunkIndex.h) written below the current directory, and the entry line extended by the index's
// digest and the file's digest, so a list that is signed binds its indexes.
#pragma once

#include "updater/delta/Chunker.h"
#include "updater/packlist/PackingListWriter.h"
#include "updater/sign/Sha256.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The default threshold of --chunk-min.
constexpr int64_t kChunkMinDefault = 4 * 1024 * 1024;

// What PackingList_WriteIndexes made for one name.
struct IndexedFile {
    bool indexed; // false: the file is smaller than the threshold (nothing written)
    unsigned char fileDigest[kSha256Size];
    unsigned char indexDigest[kSha256Size];
};

// For each name (a local path) whose regular file holds at least chunkMin bytes: cuts it with params
// on every core, writes its index to the name ChunkIndex_Name gives (the folder made when missing,
// the file through a temporary one renamed into place) and records both digests. Answers 0, or -1
// with *failure naming the file and the reason. May throw std::bad_alloc.
int PackingList_WriteIndexes(const std::vector<std::string>& names, int64_t chunkMin,
                             const ChunkParams& params, std::vector<IndexedFile>* files,
                             std::string* failure);

// The entry line with the fields of an indexed file behind its mode: " chunks=" and the index's
// digest, then " sha256=" and the file's, as hexadecimal digits.
std::string PackingList_IndexedEntry(const std::string& line, const IndexedFile& file);

// The unsigned -m mode with indexes: the list as PackingList_CreateWith writes it, with the entries
// of files of at least options.chunkMin bytes extended (PackingList_IndexedEntry); every other byte as
// PackingList_CreateWith writes it. Nothing is written to out before every index is written.
// Answers 0; or -1 after the writer's report on err, or with *failure set for the caller to report.
int PackingList_CreateIndexed(FILE* in, FILE* out, FILE* err, const PackingListWriterOptions& options,
                              std::string* failure);
