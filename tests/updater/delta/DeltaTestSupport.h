// Bytes for the delta tests: a fixed pseudo-random stream (xorshift64*, so the cuts it gives are
// the same on every machine), and the cut of a buffer by one Chunker fed in pieces of given sizes.
#pragma once

#include "updater/delta/Chunker.h"

#include <cstdint>
#include <vector>

inline std::vector<unsigned char> StreamBytes(size_t size, uint64_t seed)
{
    std::vector<unsigned char> bytes(size);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        bytes[i] = static_cast<unsigned char>((x * 0x2545F4914F6CDD1Dull) >> 56);
    }
    return bytes;
}

// The chunk lengths of data, fed to the chunker in pieces of piece bytes (the last one shorter).
inline std::vector<size_t> CutLengths(const std::vector<unsigned char>& data, size_t piece,
                                      const ChunkParams& params = kChunkDefaults)
{
    Chunker chunker;
    Chunker_Init(&chunker, params);
    std::vector<size_t> lengths;
    size_t current = 0;
    for (size_t at = 0; at < data.size();) {
        size_t end = at + piece < data.size() ? at + piece : data.size();
        while (at < end) {
            bool cut = false;
            size_t took = Chunker_Scan(&chunker, data.data() + at, end - at, &cut);
            at += took;
            current += took;
            if (cut) {
                lengths.push_back(current);
                current = 0;
            }
        }
    }
    if (current > 0) {
        lengths.push_back(current);
    }
    return lengths;
}
