// The chunked decoder fed bytes directly, without a transport: a table of bodies, each pushed whole,
// one byte at a time and split in two at every offset, with the bytes behind the body, the limit of
// a line, and a failure that stays.
#include "updater/http/HTTPaccessChunker.h"
#include "FakeTransport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The line limit of the table's decoder.
constexpr int kLimit = 32;

struct Outcome {
    HTTPaccess_ChunkResult result = HTTPaccess_ChunkMore;
    std::string rest; // the bytes not taken once the decoder answered other than More
};

// Pushes the pieces in order until the decoder answers other than More.
Outcome Decode(const std::vector<std::string>& pieces, BodySink* sink)
{
    HTTPaccess_Chunker chunker;
    HTTPaccess_ChunkerInit(&chunker, kLimit, nullptr);
    Outcome outcome;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        int used = -1;
        outcome.result = HTTPaccess_ChunkerPush(&chunker, piece.data(), static_cast<int>(piece.size()), &used,
                                                BodySink::Collect, sink);
        EXPECT_GE(used, 0);
        EXPECT_LE(used, static_cast<int>(piece.size()));
        if (outcome.result == HTTPaccess_ChunkMore) {
            EXPECT_EQ(used, static_cast<int>(piece.size()));
            continue;
        }
        outcome.rest = piece.substr(static_cast<size_t>(used));
        for (size_t j = i + 1; j < pieces.size(); ++j) {
            outcome.rest += pieces[j];
        }
        break;
    }
    return outcome;
}

struct Row {
    const char* name;
    std::string input;
    HTTPaccess_ChunkResult result;
    std::string body; // with ChunkComplete: the whole body; otherwise: what was handed on before
    std::string rest; // with ChunkComplete: the bytes behind the body
};

std::vector<Row> Rows()
{
    const std::string longest(kLimit - 2, ' '); // with the digit behind it: one byte under the limit
    return {
        {"one chunk", "5\r\nhello\r\n0\r\n\r\n", HTTPaccess_ChunkComplete, "hello", ""},
        {"several chunks", "3\r\nabc\r\na\r\n0123456789\r\n1\r\nZ\r\n0\r\n\r\n", HTTPaccess_ChunkComplete,
         "abc0123456789Z", ""},
        {"empty body", "0\r\n\r\n", HTTPaccess_ChunkComplete, "", ""},
        {"data holding line ends", "4\r\n\r\n\r\n\r\n0\r\n\r\n", HTTPaccess_ChunkComplete, "\r\n\r\n", ""},
        {"extensions", "5;a=b\r\nhello\r\n0;last\r\n\r\n", HTTPaccess_ChunkComplete, "hello", ""},
        {"trailer fields", "2\r\nab\r\n0\r\nX: 1\r\nY: 2\r\n\r\n", HTTPaccess_ChunkComplete, "ab", ""},
        {"LF line ends", "5\nhello\n0\nT: 1\n\n", HTTPaccess_ChunkComplete, "hello", ""},
        {"capitals, 0x, blanks and a sign", " \t+0X1A\r\n" + std::string(26, 'q') + "\r\n-0\r\n\r\n",
         HTTPaccess_ChunkComplete, std::string(26, 'q'), ""},
        {"0x without a digit is a size of 0", "0xg\r\n\r\n", HTTPaccess_ChunkComplete, "", ""},
        {"0x at the line end is a size of 0", "0x\r\n\r\n", HTTPaccess_ChunkComplete, "", ""},
        {"the next answer stays", "1\r\nz\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n", HTTPaccess_ChunkComplete, "z",
         "HTTP/1.1 200 OK\r\n"},
        {"a lone CR ends the trailer", "0\r\n\rX", HTTPaccess_ChunkComplete, "", "X"},
        {"a size line just under the limit", longest + "1\n" + "a\n0\n\n", HTTPaccess_ChunkComplete, "a", ""},
        {"a size line at the limit", longest + " 1\n", HTTPaccess_ChunkBadSize, "", ""},
        {"a trailer just under the limit", "0\r\n" + std::string(kLimit - 3, 't') + "\r\n\n",
         HTTPaccess_ChunkComplete, "", ""},
        {"a trailer at the limit", "0\r\n" + std::string(kLimit - 2, 't') + "\r\n\n",
         HTTPaccess_ChunkTrailerTooLong, "", ""},
        {"no digits", "zz\r\nhello\r\n", HTTPaccess_ChunkBadSize, "", ""},
        {"an empty size line", "\r\n", HTTPaccess_ChunkBadSize, "", ""},
        {"a negative size", "-5\r\nhello\r\n", HTTPaccess_ChunkBadSize, "", ""},
        {"a size beyond an int", "80000000\r\n", HTTPaccess_ChunkBadSize, "", ""},
        {"the largest size", "7fffffff\r\nhello", HTTPaccess_ChunkMore, "hello", ""},
        {"other bytes behind the data", "5\r\nhelloXY\r\n", HTTPaccess_ChunkNoLineEnd, "hello", ""},
        {"a CR without its LF behind the data", "5\r\nhello\rX", HTTPaccess_ChunkNoLineEnd, "hello", ""},
        {"cut inside a chunk", "5\r\nhel", HTTPaccess_ChunkMore, "hel", ""},
        {"cut inside the trailer", "1\r\nq\r\n0\r\nX: 1\r\n", HTTPaccess_ChunkMore, "q", ""},
    };
}

TEST(HTTPaccessChunker, TableWholeByteByByteAndSplitAtEveryOffset)
{
    for (const Row& row : Rows()) {
        for (const Split& split : AllSplits(row.input)) {
            SCOPED_TRACE(std::string(row.name) + ", " + split.name);
            BodySink sink;
            Outcome outcome = Decode(split.pieces, &sink);
            EXPECT_EQ(outcome.result, row.result);
            EXPECT_EQ(sink.emptyBlocks, 0);
            EXPECT_EQ(sink.body, row.body);
            if (row.result == HTTPaccess_ChunkComplete) {
                EXPECT_EQ(outcome.rest, row.rest);
            }
        }
    }
}

// Once failed or complete, the decoder takes nothing more and answers as before.
TEST(HTTPaccessChunker, TheOutcomeStays)
{
    const struct {
        const char* input;
        HTTPaccess_ChunkResult result;
    } rows[] = {
        {"zz\n", HTTPaccess_ChunkBadSize},
        {"1\nab", HTTPaccess_ChunkNoLineEnd},
        {"0\n\n", HTTPaccess_ChunkComplete},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        HTTPaccess_Chunker chunker;
        HTTPaccess_ChunkerInit(&chunker, kLimit, nullptr);
        BodySink sink;
        int used = 0;
        const std::string input = row.input;
        EXPECT_EQ(HTTPaccess_ChunkerPush(&chunker, input.data(), static_cast<int>(input.size()), &used,
                                         BodySink::Collect, &sink),
                  row.result);
        const std::string more = "5\r\nhello\r\n0\r\n\r\n";
        EXPECT_EQ(HTTPaccess_ChunkerPush(&chunker, more.data(), static_cast<int>(more.size()), &used,
                                         BodySink::Collect, &sink),
                  row.result);
        EXPECT_EQ(used, 0);
        EXPECT_EQ(sink.body.find("hello"), std::string::npos);
    }
}

// A refused block stops the body at once; the decoder never calls again.
TEST(HTTPaccessChunker, ARefusedBlockFailsTheBody)
{
    HTTPaccess_Chunker chunker;
    HTTPaccess_ChunkerInit(&chunker, kLimit, nullptr);
    BodySink sink;
    sink.refuseAt = 2;
    const std::string input = "2\r\nab\r\n2\r\ncd\r\n2\r\nef\r\n0\r\n\r\n";
    int used = 0;
    EXPECT_EQ(HTTPaccess_ChunkerPush(&chunker, input.data(), static_cast<int>(input.size()), &used,
                                     BodySink::Collect, &sink),
              HTTPaccess_ChunkRefused);
    EXPECT_EQ(sink.blocks, 2);
    EXPECT_EQ(used, static_cast<int>(input.find("cd")));
    EXPECT_EQ(HTTPaccess_ChunkerPush(&chunker, "x", 1, &used, BodySink::Collect, &sink),
              HTTPaccess_ChunkRefused);
    EXPECT_EQ(sink.blocks, 2);
}

// Which state a body is in: the trailer begins once the last chunk's size line is taken.
TEST(HTTPaccessChunker, TheTrailerIsToldApart)
{
    HTTPaccess_Chunker chunker;
    HTTPaccess_ChunkerInit(&chunker, kLimit, nullptr);
    BodySink sink;
    int used = 0;
    const std::string data = "1\r\nq\r\n0";
    HTTPaccess_ChunkerPush(&chunker, data.data(), static_cast<int>(data.size()), &used, BodySink::Collect,
                           &sink);
    EXPECT_FALSE(HTTPaccess_ChunkerInTrailer(&chunker));
    HTTPaccess_ChunkerPush(&chunker, "\r\nX", 3, &used, BodySink::Collect, &sink);
    EXPECT_TRUE(HTTPaccess_ChunkerInTrailer(&chunker));
}

} // namespace
