// libFuzzer target for the chunk index parser: arbitrary bytes as an index received from a server,
// expected to describe the file its own header names (so the fuzzer reaches the chunk entries),
// parsed whole and split at an offset the input chooses. The invariants below abort when broken:
// both ways give the same answer; an index taken covers its file exactly with chunks in bounds and
// encodes back to the same bytes. The same bytes are cut by the chunker whole and in two pieces,
// which must give the same cuts.
#include "updater/delta/ChunkIndex.h"
#include "updater/delta/ChunkIndexParser.h"
#include "updater/delta/Chunker.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition) {
        abort();
    }
}

uint64_t Number(const uint8_t* at, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | at[i];
    }
    return value;
}

ChunkIndexError Parse(const uint8_t* data, size_t size, size_t split, int64_t expectedSize,
                      const unsigned char* expectedDigest, ChunkIndex* index)
{
    ChunkIndexParser parser;
    ChunkIndexParser_Init(&parser, expectedSize, expectedDigest);
    ChunkIndexParser_Push(&parser, data, split);
    ChunkIndexParser_Push(&parser, data + split, size - split);
    ChunkIndexError error = ChunkIndexParser_Finish(&parser);
    *index = std::move(parser.index);
    return error;
}

std::vector<size_t> Cuts(const uint8_t* data, size_t size, size_t split)
{
    Chunker chunker;
    Chunker_Init(&chunker, {1024, 4096, 16384});
    std::vector<size_t> cuts;
    size_t at = 0;
    for (size_t end : {split, size}) {
        while (at < end) {
            bool cut = false;
            at += Chunker_Scan(&chunker, data + at, end - at, &cut);
            if (cut) {
                cuts.push_back(at);
            }
        }
    }
    return cuts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    size_t split = data[0] % (size + 1);
    // The file the header names, held to sizes whose chunks a test can keep (at most 64 MiB).
    int64_t expectedSize =
        size >= 32 ? static_cast<int64_t>(Number(data + 24, 8) & ((uint64_t{1} << 26) - 1)) : 0;
    unsigned char expectedDigest[kSha256Size] = {};
    if (size >= kChunkIndexHeaderSize) {
        memcpy(expectedDigest, data + 40, kSha256Size);
    }
    ChunkIndex whole;
    ChunkIndex parted;
    ChunkIndexError a = Parse(data, size, size, expectedSize, expectedDigest, &whole);
    ChunkIndexError b = Parse(data, size, split, expectedSize, expectedDigest, &parted);
    Check(a == b);
    if (a == ChunkIndexOk) {
        int64_t covered = 0;
        for (size_t i = 0; i < whole.chunks.size(); ++i) {
            uint32_t length = whole.chunks[i].length;
            Check(length >= 1 && length <= whole.params.max);
            Check(i + 1 == whole.chunks.size() || length >= whole.params.min);
            covered += length;
        }
        Check(covered == expectedSize);
        Check(ChunkParams_Valid(whole.params));
        std::string encoded;
        ChunkIndex_Encode(whole, &encoded);
        Check(encoded.size() == size && memcmp(encoded.data(), data, size) == 0);
    }
    Check(Cuts(data, size, split) == Cuts(data, size, size));
    return 0;
}
