// Content-defined chunking: a gear hash rolled over the bytes (FastCDC with normalised chunking) cuts
// a stream at points that depend only on the bytes near them, so an insertion or a deletion moves the
// cuts near it and leaves every other chunk as it was. The cuts are the same however the stream is
// split into calls. The gear table and the rules are fixed by the chunk index format (docs/DELTA.md).
#pragma once

#include <cstddef>
#include <cstdint>

// The bounds of a chunk: every chunk but a stream's last is at least min and at most max bytes;
// avg (a power of two) sets the masks, and so the typical length.
struct ChunkParams {
    uint32_t min;
    uint32_t avg;
    uint32_t max;
};

constexpr ChunkParams kChunkDefaults = {16 * 1024, 64 * 1024, 256 * 1024};

// The limits any index may name (ChunkParams_Valid).
constexpr uint32_t kChunkLeastMin = 1024;
constexpr uint32_t kChunkMostMax = 4 * 1024 * 1024;

// Whether the parameters can be used: kChunkLeastMin <= min <= avg <= max <= kChunkMostMax, min < max,
// and avg a power of two from 2^10 to 2^22.
bool ChunkParams_Valid(const ChunkParams& params);

// The 256 values of the gear table: value b is the first eight bytes, read big-endian, of the
// SHA-256 of the 19 bytes "pakfetch chunk gear" followed by the byte b. Made once, on first use.
const uint64_t* Chunker_Gear();

// One stream being cut: the bytes of the current chunk so far and the rolling hash.
struct Chunker {
    ChunkParams params;
    uint64_t maskSmall; // the top log2(avg) + 2 bits: below avg a cut is rarer
    uint64_t maskLarge; // the top log2(avg) - 2 bits: from avg on a cut is likelier
    const uint64_t* gear;
    uint32_t length; // bytes of the current chunk so far
    uint64_t hash;
};

// Starts a stream (params must be valid).
void Chunker_Init(Chunker* chunker, const ChunkParams& params);

// Reads data as the next bytes of the stream up to the end of the current chunk: answers how many of
// the size bytes belong to it, and sets *cut when the chunk ends behind them (the next call starts
// the next chunk). Rules, with n the chunk's length counting the byte just read: no cut while n < min;
// from n = min the gear hash h = (h << 1) + gear[byte] (from 0 at the chunk's start) is rolled, a cut
// falls behind the byte where h & maskSmall == 0 while n < avg and h & maskLarge == 0 from n = avg on,
// and at n = max at the latest.
size_t Chunker_Scan(Chunker* chunker, const unsigned char* data, size_t size, bool* cut);
