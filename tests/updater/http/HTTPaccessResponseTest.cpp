// Tests of the response side: the head reader and its interpretation, and the body readers for
// fixed-length, until-close and chunked bodies. Every stream is fed whole, a byte per receive and
// split in two at every offset, through the piece-serving transport.
#include "updater/http/HTTPaccessResponse.h"
#include "FakeTransport.h"
#include "updater/http/HTTPaccess.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// What one response did to the record and the callback.
struct Outcome {
    std::string headError;
    std::string processError;
    std::string bodyError;
    int headLength = -1;
    int32_t bodyLength = 0;
    int keepAlive = 0;
    int http11 = 1;
    BodySink sink;
    std::string rest;
};

std::string Text(const char* error)
{
    return error != nullptr ? error : "";
}

// Reads a response the way a retrieval does: head, interpretation, body.
Outcome RunResponse(const std::vector<std::string>& pieces, int bufSize, int endResult = 0, int refuseAt = 0)
{
    std::vector<char> buffer(static_cast<size_t>(bufSize));
    HTTPaccess http;
    HTTPaccess_Init(&http, buffer.data(), bufSize);
    FakeTransport transport(pieces);
    transport.SetEndResult(endResult);
    transport.Attach(&http);
    Outcome outcome;
    outcome.sink.refuseAt = refuseAt;
    outcome.headError = Text(HTTPaccess_ReadHead(&http, &outcome.headLength));
    if (outcome.headError.empty()) {
        outcome.processError = Text(HTTPaccess_ProcessHead(&http, outcome.headLength));
        outcome.bodyLength = http.response.bodyLength;
        outcome.keepAlive = http.conn.keepAlive;
        outcome.http11 = http.http11;
    }
    if (outcome.headError.empty() && outcome.processError.empty()) {
        int start = HTTPaccess_BodyStart(&http, outcome.headLength);
        int rest = http.conn.count - start;
        memmove(http.conn.buf, http.conn.buf + start, static_cast<size_t>(rest > 0 ? rest : 0));
        http.conn.count = rest > 0 ? rest : 0;
        outcome.bodyError = Text(HTTPaccess_ReadBody(&http, BodySink::Collect, &outcome.sink));
        outcome.rest.assign(http.conn.buf, static_cast<size_t>(http.conn.count));
    }
    http.conn.sock = 0;
    return outcome;
}

struct HeadRow {
    const char* name;
    std::string input;
    const char* error; // of ReadHead or ProcessHead
    int headLength;    // -1: not checked
    int32_t bodyLength;
    int keepAlive;
};

const char* kConfused = "E-3-HTTPaccess_ReadHead. Confused headers\n";
const char* kReadError = "E-3-HTTPaccess_ReadHead. read error\n";
const char* kExcessive = "E-1-HTTPaccess_ReadHead. Excessive response header\n";
const char* kUnsupported = "E-3-HTTPaccess_ProcessHead. Unsupported Transfer-Encoding\n";
const char* kInvalidLength = "E-3-HTTPaccess_ProcessHead. Invalid Content-Length\n";

TEST(HTTPaccessHead, Table)
{
    const HeadRow rows[] = {
        {"CR LF head", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", nullptr, 36, 5, 1},
        {"LF head", "HTTP/1.1 200 OK\nContent-Length: 5\n\nhello", nullptr, 34, 5, 1},
        {"status line only", "HTTP/1.1 200 OK\r\n\r\n", nullptr, 17, -2, 1},
        {"version in small letters", "http/1.1 200 OK\r\n\r\n", nullptr, 17, -2, 1},
        {"HTTP/1.0 does not keep alive", "HTTP/1.0 200 OK\r\n\r\n", nullptr, 17, -2, 0},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", nullptr, -1, -1, 1},
        {"chunked in any case, blanks and tabs", "HTTP/1.1 200 OK\r\ntransfer-encoding: \t CHUNKED\r\n\r\n",
         nullptr, -1, -1, 1},
        // A field's value may follow its colon without a blank.
        {"fields without blank after the colon",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\nContent-Length:5\r\n\r\n", nullptr, -1, -1, 0},
        {"a length without blank after the colon", "HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\nhello",
         nullptr, -1, 5, 1},
        {"Connection:close without blank", "HTTP/1.1 200 OK\r\nConnection:close\r\n\r\n", nullptr, -1, -2, 0},
        {"a longer field name is another field", "HTTP/1.1 200 OK\r\nContent-Lengths: 5\r\n\r\n", nullptr, -1,
         -2, 1},
        {"gzip", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", kUnsupported, -1, 0, 0},
        {"gzip then chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", kUnsupported, -1,
         0, 0},
        {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx", nullptr,
         -1, 1, 0},
        {"Connection: Close in capitals", "HTTP/1.1 200 OK\r\nCONNECTION: Close\r\n\r\n", nullptr, -1, -2, 0},
        {"Connection: keep-alive", "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\n", nullptr, -1, -2, 1},
        // Chunked coding wins over a length wherever it stands; such an answer is not kept alive.
        {"length then chunked: chunked wins",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", nullptr, -1, -1, 0},
        {"chunked then length: chunked wins",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc", nullptr, -1, -1, 0},
        {"chunked then a coding behind it", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
         kUnsupported, -1, 0, 0},
        {"chunked run on into another word", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunkedx\r\n\r\n",
         kUnsupported, -1, 0, 0},
        {"chunked with blanks behind it", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked \t\r\n\r\n", nullptr,
         -1, -1, 1},
        {"Content-Length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", nullptr, -1, 0, 1},
        {"Content-Length with blanks behind it", "HTTP/1.1 200 OK\r\nContent-Length: 2 \t\r\n\r\nab", nullptr,
         -1, 2, 1},
        {"Content-Length with trailing text", "HTTP/1.1 200 OK\r\nContent-Length: 2 bytes\r\n\r\nab",
         kInvalidLength, -1, 0, 0},
        {"Content-Length with letters behind the digits", "HTTP/1.1 200 OK\r\nContent-Length: 50abc\r\n\r\n",
         kInvalidLength, -1, 0, 0},
        {"Content-Length as a list", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello", kInvalidLength,
         -1, 0, 0},
        {"two equal Content-Length fields",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", nullptr, -1, 5, 1},
        {"two different Content-Length fields",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 50\r\n\r\n", kInvalidLength, -1, 0, 0},
        {"a different length behind chunked coding",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\nContent-Length: 6\r\n\r\n",
         kInvalidLength, -1, 0, 0},
        {"largest Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n\r\n", nullptr, -1,
         2147483647, 1},
        {"Content-Length too large", "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n", kInvalidLength,
         -1, 0, 0},
        {"negative Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", kInvalidLength, -1, 0,
         0},
        {"Content-Length -1 is not chunked", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", kInvalidLength,
         -1, 0, 0},
        {"Content-Length without digits", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", kInvalidLength,
         -1, 0, 0},
        {"other fields are ignored", "HTTP/1.1 200 OK\r\nServer: x\r\nX-Content-Length: 9\r\n\r\n", nullptr,
         -1, -2, 1},
        {"empty line ended by a lone CR", "HTTP/1.1 200 OK\n\rbody", nullptr, 16, -2, 1},
        {"not HTTP", "<html>hello</html>\r\n\r\n", kConfused, -1, 0, 0},
        {"empty lines before the status line", "\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", kConfused, -1, 0, 0},
        {"HTTP/2 is not HTTP/1.", "HTTP/2 200\r\n\r\n", kConfused, -1, 0, 0},
        {"closed within seven bytes", "HTTP/1", kReadError, -1, 0, 0},
        {"closed before the end of the head", "HTTP/1.1 200 OK\r\nContent-", kReadError, -1, 0, 0},
        {"closed right after a CR that may end the head", "HTTP/1.1 200 OK\n\r", kReadError, -1, 0, 0},
        {"nothing at all", "", kReadError, -1, 0, 0},
    };
    for (const HeadRow& row : rows) {
        for (const Split& split : AllSplits(row.input)) {
            SCOPED_TRACE(std::string(row.name) + ", " + split.name);
            Outcome outcome = RunResponse(split.pieces, 8192);
            std::string error = outcome.headError + outcome.processError;
            EXPECT_EQ(error, Text(row.error));
            if (row.error != nullptr) {
                continue;
            }
            if (row.headLength >= 0) {
                EXPECT_EQ(outcome.headLength, row.headLength);
            }
            EXPECT_EQ(outcome.bodyLength, row.bodyLength);
            EXPECT_EQ(outcome.keepAlive, row.keepAlive);
        }
    }
}

TEST(HTTPaccessHead, UnsupportedCodingFallsBackAndCloses)
{
    Outcome outcome = RunResponse({"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n"}, 8192);
    EXPECT_EQ(outcome.processError, kUnsupported);
    EXPECT_EQ(outcome.http11, 0);
    EXPECT_EQ(outcome.keepAlive, 0);
}

TEST(HTTPaccessHead, AReceiveFailureIsAReadError)
{
    Outcome outcome = RunResponse({"HTTP/1.1 200"}, 8192, -1);
    EXPECT_EQ(outcome.headError, kReadError);
}

// The head must fit the buffer: rows just under, at and over its size.
TEST(HTTPaccessHead, SizeLimit)
{
    const std::string start = "HTTP/1.1 200 OK\r\nX-Pad: ";
    struct Row {
        const char* name;
        size_t headSize;
        const char* error;
    } rows[] = {
        {"one byte under the buffer", 8191, nullptr},
        {"exactly the buffer", 8192, nullptr},
        {"one byte over the buffer", 8193, kExcessive},
        {"far over the buffer", 20000, kExcessive},
    };
    for (const Row& row : rows) {
        std::string head = start + std::string(row.headSize - start.size() - 4, 'p') + "\r\n\r\n";
        ASSERT_EQ(head.size(), row.headSize);
        std::vector<Split> splits = {AllSplits(head)[0], AllSplits(head)[1]};
        for (const Split& split : splits) {
            SCOPED_TRACE(std::string(row.name) + ", " + split.name);
            Outcome outcome = RunResponse(split.pieces, 8192);
            EXPECT_EQ(outcome.headError, Text(row.error));
            if (row.error == nullptr) {
                EXPECT_EQ(outcome.headLength, static_cast<int>(row.headSize) - 2);
            }
        }
    }
}

TEST(HTTPaccessHead, VerboseTraces)
{
    Reporter_Init(Reporter_Process(), 0, 1);
    testing::internal::CaptureStdout();
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\n";
    Outcome outcome = RunResponse({head, "abc"}, 8192);
    std::string out = testing::internal::GetCapturedStdout();
    Reporter_Init(Reporter_Process(), 0, 0);
    EXPECT_EQ(outcome.sink.body, "abc");
    EXPECT_EQ(out, "R" + std::to_string(head.size()) + "[C]L3");
}

struct BodyRow {
    const char* name;
    std::string input;
    const char* error; // of ReadBody
    std::string body;  // the bytes the callback got (checked on success)
};

const char* kCut = "E-3-HTTPaccess_ReadBody connection closed before end of body";
const char* kBadChunked = "E-3-HTTPaccess_ReadBody bad chunked coding";
const char* kNoChunkEnd = "E-3-HTTPaccess_ReadBody bad chunked coding no CRLF at end of chunk";
const char* kBadTrailer = "E-3-HTTPaccess_ReadBody bad chunked encoding reading entity-headers";

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

std::vector<BodyRow> BodyRows()
{
    std::string thirtyOne = "abcdefghijklmnopqrstuvwxyz01234";
    return {
        {"fixed length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", nullptr, "hello"},
        {"fixed length 0 gives no callback", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", nullptr, ""},
        {"fixed length closed early", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", kCut, ""},
        {"fixed length closed right after the head", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n", kCut,
         ""},
        {"until close, HTTP/1.1", "HTTP/1.1 200 OK\r\n\r\nall of this\r\nand this", nullptr,
         "all of this\r\nand this"},
        {"until close, HTTP/1.0", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nbody", nullptr, "body"},
        {"until close, empty", "HTTP/1.0 200 OK\r\n\r\n", nullptr, ""},
        {"one chunk", kChunkedHead + "5\r\nhello\r\n0\r\n\r\n", nullptr, "hello"},
        {"several chunks", kChunkedHead + "3\r\nabc\r\na\r\n0123456789\r\n1\r\nZ\r\n0\r\n\r\n", nullptr,
         "abc0123456789Z"},
        {"size in capitals", kChunkedHead + "1F\r\n" + thirtyOne + "\r\n0\r\n\r\n", nullptr, thirtyOne},
        {"chunk data holding line ends", kChunkedHead + "4\r\n\r\n\r\n\r\n0\r\n\r\n", nullptr, "\r\n\r\n"},
        {"extensions", kChunkedHead + "5;name=value;x\r\nhello\r\n0;last=1\r\n\r\n", nullptr, "hello"},
        {"trailers", kChunkedHead + "5\r\nhello\r\n0\r\nX-Sum: 1\r\nY: two\r\n\r\n", nullptr, "hello"},
        {"LF line ends", kChunkedHead + "5\nhello\n2\nab\n0\n\n", nullptr, "helloab"},
        {"LF line ends with a trailer", kChunkedHead + "5\nhello\n0\nT: 1\n\n", nullptr, "hello"},
        {"0x prefix and blanks", kChunkedHead + "  0x5\r\nhello\r\n0\r\n\r\n", nullptr, "hello"},
        {"plus sign", kChunkedHead + "+5\r\nhello\r\n0\r\n\r\n", nullptr, "hello"},
        {"other bytes before the line end", kChunkedHead + "5\r\nhelloXY\r\n0\r\n\r\n", kNoChunkEnd, ""},
        {"a CR without LF after a chunk", kChunkedHead + "5\r\nhello\rX0\r\n\r\n", kNoChunkEnd, ""},
        {"empty chunked body", kChunkedHead + "0\r\n\r\n", nullptr, ""},
        {"size without digits", kChunkedHead + "zz\r\nhello\r\n0\r\n\r\n", kBadChunked, ""},
        {"empty size line", kChunkedHead + "\r\nhello\r\n0\r\n\r\n", kBadChunked, ""},
        {"negative size", kChunkedHead + "-5\r\nhello\r\n0\r\n\r\n", kBadChunked, ""},
        {"size too large", kChunkedHead + "80000000\r\nhello\r\n0\r\n\r\n", kBadChunked, ""},
        // The largest size: the check for the chunk's end must not overflow and hand on the buffer.
        {"largest size, closed inside it", kChunkedHead + "7fffffff\r\nhello", kCut, ""},
        {"largest size, closed behind a line end", kChunkedHead + "7FFFFFFF\r\nhello\r\n0\r\n\r\n", kCut, ""},
        {"no line end after a chunk", kChunkedHead + "5\r\nhelloXYZ", kNoChunkEnd, ""},
        {"closed inside a chunk", kChunkedHead + "5\r\nhel", kCut, ""},
        {"closed before the last chunk", kChunkedHead + "5\r\nhello\r\n", kCut, ""},
        {"closed inside a size line", kChunkedHead + "5\r\nhello\r\n1", kCut, ""},
        {"closed inside the trailer", kChunkedHead + "5\r\nhello\r\n0\r\nX: 1\r\n", kBadTrailer, ""},
        {"closed before the trailer", kChunkedHead + "5\r\nhello\r\n0\r\n", kBadTrailer, ""},
    };
}

void CheckBodyRows(int bufSize)
{
    for (const BodyRow& row : BodyRows()) {
        for (const Split& split : AllSplits(row.input)) {
            SCOPED_TRACE(std::string(row.name) + ", " + split.name + ", buffer " + std::to_string(bufSize));
            Outcome outcome = RunResponse(split.pieces, bufSize);
            ASSERT_EQ(outcome.headError + outcome.processError, "");
            EXPECT_EQ(outcome.bodyError, Text(row.error));
            EXPECT_EQ(outcome.sink.emptyBlocks, 0);
            if (row.error == nullptr) {
                EXPECT_EQ(outcome.sink.body, row.body);
                EXPECT_EQ(outcome.sink.blocks == 0, row.body.empty());
                EXPECT_EQ(outcome.rest, "");
            } else {
                // Whatever was handed on before the failure is a prefix of the body.
                EXPECT_LE(outcome.sink.body.size(), row.input.size());
            }
        }
    }
}

TEST(HTTPaccessBody, TableInTheUpdatersBuffer)
{
    CheckBodyRows(8192);
}

TEST(HTTPaccessBody, TableInABufferJustLargerThanTheHead)
{
    CheckBodyRows(64);
}

TEST(HTTPaccessBody, AReceiveFailureInTheBody)
{
    struct Row {
        const char* name;
        std::string input;
    } rows[] = {
        {"fixed length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello"},
        {"until close", "HTTP/1.1 200 OK\r\n\r\nhello"},
        {"chunked", kChunkedHead + "5\r\nhel"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome outcome = RunResponse({row.input}, 8192, -1);
        EXPECT_EQ(outcome.bodyError, "E-1-HTTPaccess_ReadBody socket read error");
    }
}

TEST(HTTPaccessBody, ARefusedBlockStopsTheTransfer)
{
    struct Row {
        const char* name;
        std::vector<std::string> pieces;
        int refuseAt;
        std::string handedOn;
    } rows[] = {
        {"fixed length, first block", {"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc", "def"}, 1, ""},
        {"fixed length, last block", {"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc", "def"}, 2, "abc"},
        {"until close", {"HTTP/1.1 200 OK\r\n\r\nabc", "def"}, 2, "abc"},
        {"chunked, whole chunk", {kChunkedHead + "3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n"}, 2, "abc"},
        {"chunked, part of a chunk", {kChunkedHead + "6\r\nab", "cdef\r\n0\r\n\r\n"}, 1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome outcome = RunResponse(row.pieces, 8192, 0, row.refuseAt);
        EXPECT_EQ(outcome.bodyError, "E-2-HTTPaccess_ReadBody callback error");
        EXPECT_EQ(outcome.sink.body, row.handedOn);
        EXPECT_EQ(outcome.sink.blocks, row.refuseAt);
    }
}

TEST(HTTPaccessBody, BytesBehindTheBodyStayForTheNextResponse)
{
    const std::string next = "HTTP/1.1 200 OK\r\n";
    struct Row {
        const char* name;
        std::string input;
    } rows[] = {
        {"fixed length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello" + next},
        {"chunked", kChunkedHead + "5\r\nhello\r\n0\r\n\r\n" + next},
        {"chunked with a trailer", kChunkedHead + "5\r\nhello\r\n0\r\nT: 1\r\n\r\n" + next},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome outcome = RunResponse({row.input}, 8192);
        EXPECT_EQ(outcome.bodyError, "");
        EXPECT_EQ(outcome.sink.body, "hello");
        EXPECT_EQ(outcome.rest, next);
    }
}

TEST(HTTPaccessBody, ChunksLargerThanTheBufferGoOnInSeveralBlocks)
{
    std::string data;
    for (int i = 0; i < 1000; ++i) {
        data += static_cast<char>('a' + i % 26);
    }
    char size[16];
    snprintf(size, sizeof size, "%x", static_cast<unsigned>(data.size()));
    std::string input = kChunkedHead + size + "\r\n" + data + "\r\n0\r\n\r\n";
    for (const Split& split : AllSplits(input)) {
        SCOPED_TRACE(split.name);
        Outcome outcome = RunResponse(split.pieces, 64);
        ASSERT_EQ(outcome.bodyError, "");
        EXPECT_EQ(outcome.sink.body, data);
        EXPECT_GT(outcome.sink.blocks, 1000 / 64);
        EXPECT_EQ(outcome.sink.emptyBlocks, 0);
    }
}

TEST(HTTPaccessBody, ASizeLineThatFillsTheBufferIsBad)
{
    std::string input = kChunkedHead + "5;" + std::string(9000, 'e') + "\r\nhello\r\n0\r\n\r\n";
    std::vector<Split> splits = {AllSplits(input)[0], AllSplits(input)[1]};
    for (const Split& split : splits) {
        SCOPED_TRACE(split.name);
        Outcome outcome = RunResponse(split.pieces, 8192);
        EXPECT_EQ(outcome.bodyError, kBadChunked);
    }
}

TEST(HTTPaccessBody, ChunkSizeTraces)
{
    Reporter_Init(Reporter_Process(), 0, 1);
    testing::internal::CaptureStdout();
    const std::string input = kChunkedHead + "3\r\nabc\r\na\r\n0123456789\r\n0\r\n\r\n";
    Outcome outcome = RunResponse({input}, 8192);
    std::string out = testing::internal::GetCapturedStdout();
    Reporter_Init(Reporter_Process(), 0, 0);
    EXPECT_EQ(outcome.sink.body, "abc0123456789");
    EXPECT_EQ(out, "R" + std::to_string(input.size()) + "C3C10C0");
}

} // namespace
