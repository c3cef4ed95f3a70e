// Writing a chunk index (see ChunkIndex.h for the format).
#include "updater/delta/ChunkIndex.h"

#include "updater/sign/Hex.h"

namespace {

// Serialises a chunk index and derives the name it is published under. ChunkIndex_Encode appends
// the header and then one entry a chunk, with numbers going through PutNumber, which emits the
// highest byte first whatever the machine's own order: 258 in 4 bytes becomes 00 00 01 02.
void PutNumber(std::string* out, uint64_t value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        out->push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

} // namespace

void ChunkIndex_Encode(const ChunkIndex& index, std::string* out)
{
    out->reserve(out->size() + kChunkIndexHeaderSize + index.chunks.size() * kChunkIndexEntrySize);
    // The explicit 8 leaves out the terminating NUL of the array.
    out->append(kChunkIndexMagic, 8);
    PutNumber(out, kChunkIndexVersion, 4);
    PutNumber(out, index.params.min, 4);
    PutNumber(out, index.params.avg, 4);
    PutNumber(out, index.params.max, 4);
    PutNumber(out, static_cast<uint64_t>(index.fileSize), 8);
    PutNumber(out, index.chunks.size(), 8);
    out->append(reinterpret_cast<const char*>(index.fileDigest), kSha256Size);
    for (const ChunkIndexEntry& chunk : index.chunks) {
        PutNumber(out, chunk.length, 4);
        out->append(reinterpret_cast<const char*>(chunk.digest), kSha256Size);
    }
}

std::string ChunkIndex_Name(const unsigned char* fileDigest)
{
    char hex[kSha256HexSize];
    Hex_Encode(fileDigest, kSha256Size, hex);
    return std::string(kChunkIndexFolder) + hex;
}
