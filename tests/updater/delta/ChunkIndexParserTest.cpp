// The chunk index parser: a written index read back whole, byte by byte and split at every offset;
// every field out of bounds refused with its own error, the first bad byte ending it; an index cut
// short at every length refused as truncated.
#include "updater/delta/ChunkIndexParser.h"
#include "tests/updater/delta/DeltaTestSupport.h"
#include "updater/delta/ChunkIndex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// An index of five chunks for a file of 16384 * 4 + 100 bytes.
ChunkIndex SmallIndex()
{
    // Four chunks of exactly the least length, 16384, and a last one of 100: only the last chunk
    // may be shorter than min. Together they make 65636 bytes, the file size named here.
    ChunkIndex index;
    index.params = kChunkDefaults;
    index.fileSize = 16384 * 4 + 100;
    for (int i = 0; i < 32; ++i) {
        // Bytes 0xa0 to 0xbf all differ, so a digest read back shifted or in another order does
        // not compare equal.
        index.fileDigest[i] = static_cast<unsigned char>(0xa0 + i);
    }
    for (uint32_t length : {16384u, 16384u, 16384u, 16384u, 100u}) {
        ChunkIndexEntry entry;
        entry.length = length;
        // The fill differs per chunk: 16384 & 0xff is 0, so the first four get 0, 1, 2 and 3, and
        // the last gets 100 + 4 = 104. Swapped entries would show, though four lengths are equal.
        memset(entry.digest, static_cast<int>(length & 0xff) + static_cast<int>(index.chunks.size()),
               sizeof entry.digest);
        index.chunks.push_back(entry);
    }
    return index;
}

std::string Encoded(const ChunkIndex& index)
{
    std::string bytes;
    ChunkIndex_Encode(index, &bytes);
    return bytes;
}

// Parses bytes in two pieces split at split; answers the outcome of Finish.
ChunkIndexError ParseSplit(const std::string& bytes, size_t split, const ChunkIndex& expected,
                           ChunkIndex* got)
{
    ChunkIndexParser parser;
    // The parser is told which size and digest to expect before any byte arrives; a header naming
    // others ends in ChunkIndexOtherFile.
    ChunkIndexParser_Init(&parser, expected.fileSize, expected.fileDigest);
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // The answers of both pushes are dropped because an error stays in the parser and Finish gives
    // it again. A split at 0 or at the full size makes one piece empty, which must change nothing.
    ChunkIndexParser_Push(&parser, data, split);
    ChunkIndexParser_Push(&parser, data + split, bytes.size() - split);
    ChunkIndexError error = ChunkIndexParser_Finish(&parser);
    *got = parser.index;
    return error;
}

void ExpectSame(const ChunkIndex& a, const ChunkIndex& b)
{
    EXPECT_EQ(a.fileSize, b.fileSize);
    EXPECT_EQ(memcmp(a.fileDigest, b.fileDigest, 32), 0);
    // The assertion leaves this helper when the counts differ, so the loop below cannot index past
    // the end of b.chunks.
    ASSERT_EQ(a.chunks.size(), b.chunks.size());
    for (size_t i = 0; i < a.chunks.size(); ++i) {
        EXPECT_EQ(a.chunks[i].length, b.chunks[i].length) << i;
        EXPECT_EQ(memcmp(a.chunks[i].digest, b.chunks[i].digest, 32), 0) << i;
    }
}

TEST(ChunkIndexParser, AWrittenIndexReadsBackSplitAtEveryOffset)
{
    ChunkIndex index = SmallIndex();
    std::string bytes = Encoded(index);
    ASSERT_EQ(bytes.size(), kChunkIndexHeaderSize + 5 * kChunkIndexEntrySize);
    // The bound is inclusive, so the last round hands over the whole index first and an empty
    // piece after it.
    for (size_t split = 0; split <= bytes.size(); ++split) {
        ChunkIndex got;
        ASSERT_EQ(ParseSplit(bytes, split, index, &got), ChunkIndexOk) << split;
        ExpectSame(got, index);
    }
}

TEST(ChunkIndexParser, AWrittenIndexReadsBackByteByByte)
{
    ChunkIndex index = SmallIndex();
    std::string bytes = Encoded(index);
    ChunkIndexParser parser;
    ChunkIndexParser_Init(&parser, index.fileSize, index.fileDigest);
    for (char c : bytes) {
        unsigned char byte = static_cast<unsigned char>(c);
        // A field that has only partly arrived is no error for Push; whether bytes are lacking is
        // decided in Finish.
        ASSERT_EQ(ChunkIndexParser_Push(&parser, &byte, 1), ChunkIndexOk);
    }
    ASSERT_EQ(ChunkIndexParser_Finish(&parser), ChunkIndexOk);
    ExpectSame(parser.index, index);
}

TEST(ChunkIndexParser, TheIndexOfAnEmptyFileHasNoChunks)
{
    ChunkIndex index = SmallIndex();
    // With a size of 0 a count of 0 is right, while the same count for a file with bytes is
    // ChunkIndexBadCount in the table below.
    index.fileSize = 0;
    index.chunks.clear();
    ChunkIndex got;
    EXPECT_EQ(ParseSplit(Encoded(index), 10, index, &got), ChunkIndexOk);
    EXPECT_TRUE(got.chunks.empty());
}

TEST(ChunkIndexParser, AnIndexCutShortIsTruncated)
{
    ChunkIndex index = SmallIndex();
    std::string bytes = Encoded(index);
    // The full length is left out, as that index is valid. Cuts exactly behind an entry are
    // covered too: the header and four whole entries still lack the fifth that the count promises.
    for (size_t length = 0; length < bytes.size(); ++length) {
        ChunkIndex got;
        EXPECT_EQ(ParseSplit(bytes.substr(0, length), length / 2, index, &got), ChunkIndexTruncated)
            << length;
    }
}

// Overwrites size bytes at offset at with value, highest byte first, without changing the string's
// length. The loop fills from the last byte backwards: 16383 in 4 bytes becomes 00 00 3f ff.
void PutNumber(std::string* bytes, size_t at, uint64_t value, int size)
{
    for (int i = size - 1; i >= 0; --i, value >>= 8) {
        (*bytes)[at + static_cast<size_t>(i)] = static_cast<char>(value & 0xff);
    }
}

// Offset of entry i, counted from 0. An entry begins with its 4-byte length, so PutNumber at this
// offset changes the length and leaves the digest alone.
constexpr size_t Chunk(size_t i)
{
    return kChunkIndexHeaderSize + i * kChunkIndexEntrySize;
}

TEST(ChunkIndexParser, EveryFieldOutOfBoundsIsRefused)
{
    using Change = std::function<void(std::string*)>;
    // Each change spoils one thing in an otherwise valid index, so the error can only come from
    // that. Header numbers lie at 8 (version), 12, 16 and 20 (min, avg, max), 24 (size) and 32
    // (count). A count of 6 is too many, as 65636 bytes in chunks of at least 16384 make 5 at
    // most. Entry 3 with 16584 is within min and max, but 3 * 16384 + 16584 = 65736 runs past the
    // file.
    struct Case {
        const char* what;
        Change change;
        ChunkIndexError error;
    } cases[] = {
        {"magic", [](std::string* b) { (*b)[0] = 'P'; }, ChunkIndexBadMagic},
        {"version 2", [](std::string* b) { PutNumber(b, 8, 2, 4); }, ChunkIndexBadVersion},
        {"version 0", [](std::string* b) { PutNumber(b, 8, 0, 4); }, ChunkIndexBadVersion},
        {"min below the least", [](std::string* b) { PutNumber(b, 12, 512, 4); }, ChunkIndexBadParams},
        {"avg no power of two", [](std::string* b) { PutNumber(b, 16, 65000, 4); }, ChunkIndexBadParams},
        {"max above the most", [](std::string* b) { PutNumber(b, 20, kChunkMostMax + 1, 4); },
         ChunkIndexBadParams},
        {"max of 2^32 - 1", [](std::string* b) { PutNumber(b, 20, 0xffffffffu, 4); }, ChunkIndexBadParams},
        {"another size", [](std::string* b) { PutNumber(b, 24, 16384 * 4 + 101, 8); }, ChunkIndexOtherFile},
        {"size of 2^64 - 1", [](std::string* b) { PutNumber(b, 24, ~uint64_t{0}, 8); }, ChunkIndexOtherFile},
        {"another digest", [](std::string* b) { (*b)[40] ^= 1; }, ChunkIndexOtherFile},
        {"more chunks than the size allows", [](std::string* b) { PutNumber(b, 32, 6, 8); },
         ChunkIndexBadCount},
        {"a count of 2^64 - 1", [](std::string* b) { PutNumber(b, 32, ~uint64_t{0}, 8); },
         ChunkIndexBadCount},
        {"no chunks for a file with bytes", [](std::string* b) { PutNumber(b, 32, 0, 8); },
         ChunkIndexBadCount},
        {"an empty chunk", [](std::string* b) { PutNumber(b, Chunk(0), 0, 4); }, ChunkIndexBadLength},
        {"a chunk below min", [](std::string* b) { PutNumber(b, Chunk(1), 16383, 4); }, ChunkIndexBadLength},
        {"a chunk above max", [](std::string* b) { PutNumber(b, Chunk(0), 262145, 4); }, ChunkIndexBadLength},
        {"a chunk of 2^32 - 1", [](std::string* b) { PutNumber(b, Chunk(2), 0xffffffffu, 4); },
         ChunkIndexBadLength},
        {"chunks beyond the file", [](std::string* b) { PutNumber(b, Chunk(3), 16384 + 200, 4); },
         ChunkIndexBeyondFile},
        {"a last chunk short of the end", [](std::string* b) { PutNumber(b, Chunk(4), 99, 4); },
         ChunkIndexBeyondFile},
        {"a last chunk past the end", [](std::string* b) { PutNumber(b, Chunk(4), 101, 4); },
         ChunkIndexBeyondFile},
        {"a byte behind the last chunk", [](std::string* b) { b->push_back('\0'); }, ChunkIndexTrailingBytes},
        {"a chunk behind the last", [](std::string* b) { b->append(kChunkIndexEntrySize, '\0'); },
         ChunkIndexTrailingBytes},
    };
    ChunkIndex index = SmallIndex();
    for (const Case& c : cases) {
        // Encoded anew for each case, so that changes do not add up.
        std::string bytes = Encoded(index);
        c.change(&bytes);
        // The splits at 71 and 72 lie around the end of the 32-byte digest that starts at 40,
        // where the header gives way to the entries.
        for (size_t split : {size_t{0}, size_t{1}, size_t{71}, size_t{72}, bytes.size()}) {
            ChunkIndex got;
            EXPECT_EQ(ParseSplit(bytes, split, index, &got), c.error) << c.what << " split " << split;
        }
        // The error stays: more bytes are not read.
        ChunkIndexParser parser;
        ChunkIndexParser_Init(&parser, index.fileSize, index.fileDigest);
        ChunkIndexParser_Push(&parser, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        unsigned char more = 0;
        // Finish is not called here: Push alone must have found the error and must repeat it.
        EXPECT_EQ(ChunkIndexParser_Push(&parser, &more, 1), c.error) << c.what;
        // An error answered with "?" has no words for the user, so a code added to the table needs
        // its text as well.
        EXPECT_STRNE(ChunkIndex_ErrorText(c.error), "?");
    }
}

// A header that claims the most chunks its file allows makes room for no more than that.
TEST(ChunkIndexParser, TheChunksKeptAreBoundByTheListedSize)
{
    ChunkIndex index = SmallIndex();
    // The smallest min allows the most chunks for a given size: 1048576 / 1024 = 1024 of them,
    // which fill the file exactly.
    index.params = {1024, 1024, 2048};
    index.fileSize = 1 << 20;
    index.chunks.assign(1024, ChunkIndexEntry{1024, {}});
    std::string bytes = Encoded(index);
    // The count becomes 1025, one more than fits. The header still passes, since the outcome below
    // is ChunkIndexTruncated and not ChunkIndexBadCount.
    PutNumber(&bytes, 32, (1 << 20) / 1024 + 1, 8);
    ChunkIndexParser parser;
    ChunkIndexParser_Init(&parser, index.fileSize, index.fileDigest);
    ChunkIndexParser_Push(&parser, reinterpret_cast<const unsigned char*>(bytes.data()),
                          kChunkIndexHeaderSize);
    // Checked after the header alone, so it sees the room made on the strength of the count,
    // before any entry could make the vector grow.
    EXPECT_LE(parser.index.chunks.capacity(), size_t{1025});
    ChunkIndexParser_Push(&parser,
                          reinterpret_cast<const unsigned char*>(bytes.data()) + kChunkIndexHeaderSize,
                          bytes.size() - kChunkIndexHeaderSize);
    // 1024 chunks of 1024 cover the file: the 1025th named is not there.
    EXPECT_EQ(ChunkIndexParser_Finish(&parser), ChunkIndexTruncated);
}

} // namespace
