// The chunk index of one file: the parameters it was cut with, the file's size and SHA-256, and the
// length and SHA-256 of every chunk in file order. Its bytes (format 1, all numbers big-endian):
//
//     offset  size  field
//     0       8     "pakchunk"
//     8       4     format version, 1
//     12      4     min chunk length      (ChunkParams; gear table and rules as in Chunker.h)
//     16      4     average chunk length
//     20      4     max chunk length
//     24      8     file size
//     32      8     chunk count
//     40      32    SHA-256 of the whole file
//     72      36 each: chunk length (4), chunk SHA-256 (32)
//
// Nothing follows the last chunk. The index is published as kChunkIndexFolder and the file's digest
// in hexadecimal, below the directory the files are fetched from, and the packing list's entry names
// the SHA-256 of the index's bytes (PackingList_EntryIndex), so an index found under a name is
// taken only when a list that binds it names it.
#pragma once

#include "updater/delta/Chunker.h"
#include "updater/sign/Sha256.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr char kChunkIndexMagic[] = "pakchunk";
constexpr uint32_t kChunkIndexVersion = 1;
constexpr size_t kChunkIndexHeaderSize = 72;
constexpr size_t kChunkIndexEntrySize = 36;
// The folder of the indexes, beside the list, with its '/'.
constexpr char kChunkIndexFolder[] = "pakfetch-chunks/";
// The most chunks an index may name (a 1 TiB file of minimal chunks at the least bound is far below).
constexpr uint64_t kChunkIndexMostChunks = uint64_t{1} << 28;

struct ChunkIndexEntry {
    uint32_t length;
    unsigned char digest[kSha256Size];
};

struct ChunkIndex {
    ChunkParams params;
    int64_t fileSize;
    unsigned char fileDigest[kSha256Size];
    std::vector<ChunkIndexEntry> chunks;
};

// Appends the index's bytes in the format above to *out. May throw std::bad_alloc.
void ChunkIndex_Encode(const ChunkIndex& index, std::string* out);

// The index's name below the files' directory: kChunkIndexFolder and the 64 hexadecimal digits of
// the file's digest.
std::string ChunkIndex_Name(const unsigned char* fileDigest);
