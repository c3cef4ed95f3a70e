// The chunk index parser (see ChunkIndexParser.h): bytes are collected into one fixed field (the
// header, then one chunk entry at a time) and checked as soon as the field is whole.
#include "updater/delta/ChunkIndexParser.h"

#include <algorithm>
#include <cstring>

namespace {

// Reads a chunk index piece by piece and accepts it only if it fits the file the caller expects.
// Init sets the expectation, Push gathers bytes into the parser's field and hands each whole field
// to CheckHeader or CheckChunk, and those move the state on; Finish then tells a complete index
// from one cut short. Errors go through Fail, whose state is final until the next Init. The chunks
// gathered in parser->index count as a result only once Finish has answered ChunkIndexOk.
uint64_t GetNumber(const unsigned char* at, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | at[i];
    }
    return value;
}

// Records the error in the parser as well as answering it, which is how later calls can repeat it.
ChunkIndexError Fail(ChunkIndexParser* parser, ChunkIndexError error)
{
    parser->state = ChunkIndexFailed;
    parser->error = error;
    return error;
}

// The header is whole: every field in bounds, and the file the one expected.
ChunkIndexError CheckHeader(ChunkIndexParser* parser)
{
    const unsigned char* h = parser->field;
    if (memcmp(h, kChunkIndexMagic, 8) != 0) {
        return Fail(parser, ChunkIndexBadMagic);
    }
    if (GetNumber(h + 8, 4) != kChunkIndexVersion) {
        return Fail(parser, ChunkIndexBadVersion);
    }
    ChunkParams params = {static_cast<uint32_t>(GetNumber(h + 12, 4)),
                          static_cast<uint32_t>(GetNumber(h + 16, 4)),
                          static_cast<uint32_t>(GetNumber(h + 20, 4))};
    // Must come before the count check, which divides by min and max: valid bounds are never zero.
    if (!ChunkParams_Valid(params)) {
        return Fail(parser, ChunkIndexBadParams);
    }
    uint64_t size = GetNumber(h + 24, 8);
    if (size != static_cast<uint64_t>(parser->expectedSize) ||
        memcmp(h + 40, parser->expectedDigest, kSha256Size) != 0) {
        return Fail(parser, ChunkIndexOtherFile);
    }
    uint64_t count = GetNumber(h + 32, 8);
    // Fewest is the size divided by max, rounded up; most allows one extra chunk because the last
    // may be shorter than min. For 300000 bytes with min 16384 and max 262144 that gives 2 and 19.
    // An empty file has exactly 0 chunks.
    uint64_t fewest = (size + params.max - 1) / params.max;
    uint64_t most = size == 0 ? 0 : size / params.min + 1;
    if (count < fewest || count > most || count > kChunkIndexMostChunks) {
        return Fail(parser, ChunkIndexBadCount);
    }
    parser->index.params = params;
    parser->index.fileSize = static_cast<int64_t>(size);
    memcpy(parser->index.fileDigest, h + 40, kSha256Size);
    // Reserves only after the count was checked, so the memory asked for is bounded by the
    // expected file's size and not by whatever the header says.
    parser->index.chunks.reserve(static_cast<size_t>(count));
    parser->count = count;
    // An empty file's index ends with its header, so no chunk entry is waited for.
    parser->state = count == 0 ? ChunkIndexDone : ChunkIndexInChunk;
    return ChunkIndexOk;
}

// One chunk entry is whole: its length in bounds and within the file.
ChunkIndexError CheckChunk(ChunkIndexParser* parser)
{
    const ChunkParams& params = parser->index.params;
    ChunkIndexEntry entry;
    entry.length = static_cast<uint32_t>(GetNumber(parser->field, 4));
    memcpy(entry.digest, parser->field + 4, kSha256Size);
    bool last = parser->index.chunks.size() + 1 == parser->count;
    // Zero is tested by itself because the last chunk is exempt from min and would otherwise pass
    // with no bytes.
    if (entry.length == 0 || entry.length > params.max || (!last && entry.length < params.min)) {
        return Fail(parser, ChunkIndexBadLength);
    }
    // Never negative, as covered grows only by lengths that fitted. If a chunk before the last
    // uses up the rest, the next entry fails here, since its length is at least 1.
    int64_t rest = parser->expectedSize - parser->covered;
    if (static_cast<int64_t>(entry.length) > rest || (last && static_cast<int64_t>(entry.length) != rest)) {
        return Fail(parser, ChunkIndexBeyondFile);
    }
    parser->covered += entry.length;
    parser->index.chunks.push_back(entry);
    if (last) {
        parser->state = ChunkIndexDone;
    }
    return ChunkIndexOk;
}

} // namespace

void ChunkIndexParser_Init(ChunkIndexParser* parser, int64_t expectedSize,
                           const unsigned char* expectedDigest)
{
    parser->state = ChunkIndexInHeader;
    parser->error = ChunkIndexOk;
    parser->expectedSize = expectedSize;
    memcpy(parser->expectedDigest, expectedDigest, kSha256Size);
    parser->have = 0;
    parser->count = 0;
    parser->covered = 0;
    parser->index = ChunkIndex();
}

// Each round fills the current field as far as the data goes. A first call with 100 bytes
// completes the 72-byte header and leaves have at 28; the next call needs 8 more to finish the
// first entry.
ChunkIndexError ChunkIndexParser_Push(ChunkIndexParser* parser, const unsigned char* data, size_t size)
{
    size_t at = 0;
    while (at < size) {
        switch (parser->state) {
        case ChunkIndexFailed:
            return parser->error;
        case ChunkIndexDone:
            // Reached only with a byte still unread, so even an index that was complete turns into
            // a failed one.
            return Fail(parser, ChunkIndexTrailingBytes);
        case ChunkIndexInHeader:
        case ChunkIndexInChunk: {
            size_t want = parser->state == ChunkIndexInHeader ? kChunkIndexHeaderSize : kChunkIndexEntrySize;
            size_t take = std::min(want - parser->have, size - at);
            memcpy(parser->field + parser->have, data + at, take);
            parser->have += take;
            at += take;
            if (parser->have < want) {
                break;
            }
            // Cleared before the check, so the next field starts at its beginning; the checks read
            // the bytes in field and do not use have.
            parser->have = 0;
            ChunkIndexError error =
                parser->state == ChunkIndexInHeader ? CheckHeader(parser) : CheckChunk(parser);
            if (error != ChunkIndexOk) {
                return error;
            }
            break;
        }
        }
    }
    // The loop does not run for an empty push, so the earlier error is answered here.
    return parser->state == ChunkIndexFailed ? parser->error : ChunkIndexOk;
}

ChunkIndexError ChunkIndexParser_Finish(ChunkIndexParser* parser)
{
    if (parser->state == ChunkIndexFailed) {
        return parser->error;
    }
    if (parser->state != ChunkIndexDone) {
        return Fail(parser, ChunkIndexTruncated);
    }
    return ChunkIndexOk;
}

const char* ChunkIndex_ErrorText(ChunkIndexError error)
{
    switch (error) {
    case ChunkIndexOk:
        return "no error";
    case ChunkIndexBadMagic:
        return "not a chunk index";
    case ChunkIndexBadVersion:
        return "an index format this version does not read";
    case ChunkIndexBadParams:
        return "chunk bounds out of range";
    case ChunkIndexOtherFile:
        return "the index describes another file";
    case ChunkIndexBadCount:
        return "a chunk count the file cannot have";
    case ChunkIndexBadLength:
        return "a chunk length out of range";
    case ChunkIndexBeyondFile:
        return "chunks that do not cover the file exactly";
    case ChunkIndexTrailingBytes:
        return "bytes behind the last chunk";
    case ChunkIndexTruncated:
        return "the index ended early";
    }
    return "?";
}
