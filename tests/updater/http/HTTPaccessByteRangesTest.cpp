// Tests of lists of ranges: the boundary parameter, the reader of a 206 answer's parts over a table
// of sound and broken bodies cut at every offset (every byte handed on must be one asked for, at its
// offset, once), and whole retrievals of a list through the piece-serving transport.
#include "updater/http/HTTPaccessByteRanges.h"
#include "FakeTransport.h"
#include "updater/http/HTTPaccess.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const char kBoundary[] = "3d6b6a416f9b5";
constexpr int64_t kTotal = 2000;

// The resource: letters, with bytes planted where a reader that looks for the boundary in the
// data would go wrong: a range that ends with the delimiter's first bytes, a near-delimiter inside
// a range, CRs, and a range whose last byte is a CR.
std::string Resource()
{
    std::string data;
    for (int64_t i = 0; i < kTotal; ++i) {
        data += static_cast<char>('a' + (i * 7 + i / 13) % 26);
    }
    data.replace(145, 5, "\r\n--3");
    data.replace(120, 9, "\r\n--3d6bZ");
    data.replace(1200, 4, "\r\r\n-");
    data[19] = '\r';
    return data;
}

const std::string kResource = Resource();
const std::vector<HTTPaccess_ByteRange> kAsked = {{10, 19}, {100, 149}, {500, 500}, {1000, 1499}};

std::string RangeHead(int64_t first, int64_t last, int64_t total = kTotal)
{
    return "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
           std::to_string(total) + "\r\n";
}

// One part: its delimiter line, a head with the given Content-Range fields, the data and the line
// end that belongs to the next delimiter.
std::string Part(int64_t first, int64_t last, const std::string& head = "")
{
    std::string fields =
        head.empty() ? "Content-Type: application/octet-stream\r\n" + RangeHead(first, last) : head;
    return std::string("--") + kBoundary + "\r\n" + fields + "\r\n" +
           kResource.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)) + "\r\n";
}

std::string Close()
{
    return std::string("--") + kBoundary + "--\r\n";
}

// What the reader handed on, checked as it arrives.
struct RangeSink {
    const std::vector<HTTPaccess_ByteRange>* ranges;
    std::vector<std::string> received;
    int faults = 0; // blocks outside a range, out of order, or with wrong bytes
    int refuseAt = 0;
    int blocks = 0;
    static int Collect(void* context, int index, int64_t offset, const char* data, int length)
    {
        RangeSink* sink = static_cast<RangeSink*>(context);
        sink->blocks += 1;
        if (index < 0 || index >= static_cast<int>(sink->ranges->size()) || length <= 0) {
            sink->faults += 1;
            return 0;
        }
        const HTTPaccess_ByteRange& range = (*sink->ranges)[static_cast<size_t>(index)];
        std::string& got = sink->received[static_cast<size_t>(index)];
        if (offset != static_cast<int64_t>(got.size()) || range.first + offset + length > range.last + 1 ||
            kResource.compare(static_cast<size_t>(range.first + offset), static_cast<size_t>(length), data,
                              static_cast<size_t>(length)) != 0) {
            sink->faults += 1;
        }
        got.append(data, static_cast<size_t>(length));
        return sink->refuseAt != 0 && sink->blocks == sink->refuseAt ? 1 : 0;
    }
    explicit RangeSink(const std::vector<HTTPaccess_ByteRange>* asked)
        : ranges(asked), received(asked->size())
    {
    }
    int Whole() const
    {
        int whole = 0;
        for (size_t i = 0; i < ranges->size(); ++i) {
            whole += static_cast<int64_t>(received[i].size()) == (*ranges)[i].last - (*ranges)[i].first + 1;
        }
        return whole;
    }
};

TEST(HTTPaccessBoundary, Table)
{
    const std::string seventy(70, 'b');
    struct Row {
        std::string value;
        std::string boundary; // "" for none
    };
    const Row rows[] = {
        {"multipart/byteranges; boundary=3d6b6a416f9b5", "3d6b6a416f9b5"},
        {"Multipart/ByteRanges;BOUNDARY=00000000000000000001", "00000000000000000001"},
        {"multipart/byteranges; charset=x; boundary=\"a b'()+_,-./:=?\"", "a b'()+_,-./:=?"},
        {"multipart/byteranges; boundary=\"q\\\"x\"", ""}, // a quote is no boundary character
        {"multipart/byteranges; boundary=abc \t\r", "abc"},
        {"multipart/byteranges; boundary=" + seventy, seventy},
        {"multipart/byteranges; boundary=" + seventy + "b", ""},
        {"multipart/byteranges; boundary=\"ends with blank \"", ""},
        {"multipart/byteranges; boundary=", ""},
        {"multipart/byteranges; boundary=\"\"", ""},
        {"multipart/byteranges; boundary=\"open", ""},
        {"multipart/byteranges", ""},
        {"multipart/byteranges; other=1", ""},
        {"multipart/mixed; boundary=abc", ""},
        {"application/octet-stream", ""},
        {"multipart/byterangesx; boundary=abc", ""},
        {"", ""},
    };
    for (const Row& row : rows) {
        char out[kHTTPaccessMaxBoundary + 1] = "unset";
        int length = HTTPaccess_ParseBoundary(row.value.data(), row.value.data() + row.value.size(), out);
        EXPECT_EQ(length, static_cast<int>(row.boundary.size())) << row.value;
        if (length > 0) {
            EXPECT_EQ(std::string(out), row.boundary) << row.value;
        }
    }
}

struct PartsRow {
    const char* name;
    std::string body;
    HTTPaccess_PartsResult result; // of the end (or of the push that failed)
    int served;
};

std::vector<PartsRow> PartsRows()
{
    const std::string b = kBoundary;
    const std::string all = Part(10, 19) + Part(100, 149) + Part(500, 500) + Part(1000, 1499);
    const std::string tenToNineteen = kResource.substr(10, 10);
    return {
        {"in order, behind an empty line", "\r\n" + all + Close(), HTTPaccess_PartsComplete, 4},
        {"in any order", Part(1000, 1499) + Part(10, 19) + Part(500, 500) + Part(100, 149) + Close(),
         HTTPaccess_PartsComplete, 4},
        {"neighbours coalesced", Part(10, 149) + Part(500, 1499) + Close(), HTTPaccess_PartsComplete, 4},
        {"all in one part", Part(10, 1499) + Close(), HTTPaccess_PartsComplete, 4},
        {"some left out", Part(500, 500) + Part(10, 19) + Close(), HTTPaccess_PartsComplete, 2},
        {"preamble, padding, bare LFs, field case, epilogue",
         "a preamble\r\n\r\n--" + b + " \t\r\ncontent-range:bytes 10-19/2000\n\n" + tenToNineteen + "\r\n--" +
             b + "\r\n" + RangeHead(100, 149) + "\r\n" + kResource.substr(100, 50) + "\r\n--" + b +
             "--\r\nan epilogue\r\n",
         HTTPaccess_PartsComplete, 2},
        {"close delimiter without its line end", all + "--" + b + "--", HTTPaccess_PartsComplete, 4},
        // Framing that does not match what was asked.
        {"another boundary behind a part", Part(10, 19) + "--other\r\n" + RangeHead(100, 149) + "\r\n",
         HTTPaccess_PartsBadDelimiter, 0},
        {"a longer boundary behind a part", Part(100, 149) + "--" + b + "x\r\n" + RangeHead(10, 19) + "\r\n",
         HTTPaccess_PartsBadDelimiter, 1},
        {"a part longer than its range",
         "--" + b + "\r\n" + RangeHead(500, 500) + "\r\n" + kResource.substr(500, 2) + "\r\n" + Close(),
         HTTPaccess_PartsBadDelimiter, 1},
        {"a part one byte short",
         "--" + b + "\r\n" + RangeHead(1000, 1499) + "\r\n" + kResource.substr(1000, 499) + "\r\n" +
             Part(10, 19) + Close(),
         HTTPaccess_PartsBadDelimiter, 0},
        {"a part many bytes short",
         "--" + b + "\r\n" + RangeHead(1000, 1499) + "\r\n" + kResource.substr(1000, 100) + "\r\n" +
             Part(10, 19) + Part(100, 149) + Close(),
         HTTPaccess_PartsBadDelimiter, 0},
        {"a range not asked for", Part(11, 19) + Close(), HTTPaccess_PartsBadRange, 0},
        {"a range ending inside one asked for", Part(10, 18) + Close(), HTTPaccess_PartsBadRange, 0},
        {"a range asked for beyond the ones asked", Part(10, 20) + Close(), HTTPaccess_PartsBadRange, 0},
        {"the same range twice", Part(10, 19) + Part(10, 19) + Close(), HTTPaccess_PartsBadRange, 1},
        {"a range inside a coalesced part before", Part(10, 149) + Part(100, 149) + Close(),
         HTTPaccess_PartsBadRange, 2},
        {"another total", Part(10, 19, RangeHead(10, 19, 1999)) + Close(), HTTPaccess_PartsBadRange, 0},
        {"no Content-Range", Part(10, 19, "Content-Type: text/plain\r\n") + Close(), HTTPaccess_PartsBadRange,
         0},
        {"two Content-Range fields", Part(10, 19, RangeHead(10, 19) + RangeHead(10, 19)) + Close(),
         HTTPaccess_PartsBadRange, 0},
        {"an unreadable Content-Range", Part(10, 19, "Content-Range: bytes 10-19/*\r\n") + Close(),
         HTTPaccess_PartsBadRange, 0},
        {"the close delimiter first", "\r\n" + Close() + all, HTTPaccess_PartsNoParts, 0},
        {"no delimiter", "not a multipart body\r\n", HTTPaccess_PartsTruncated, 0},
        {"cut within a part's data", Part(10, 19) + Part(100, 149).substr(0, 90), HTTPaccess_PartsTruncated,
         1},
        {"cut within a head", Part(10, 19).substr(0, 30), HTTPaccess_PartsTruncated, 0},
        {"cut before the close delimiter", all, HTTPaccess_PartsTruncated, 4},
        {"cut within the close delimiter", all + "--" + b + "-", HTTPaccess_PartsTruncated, 4},
        {"a preamble without end", std::string(5000, 'p'), HTTPaccess_PartsLineTooLong, 0},
        {"a head line without end", "--" + b + "\r\nX-Pad: " + std::string(600, 'x') + "\r\n",
         HTTPaccess_PartsLineTooLong, 0},
        {"an epilogue without end", all + Close() + std::string(5000, 'e'), HTTPaccess_PartsTooLong, 4},
    };
}

// Pushes the pieces, stopping at the first failure, then ends the body.
HTTPaccess_PartsResult PushAll(HTTPaccess_Parts* parts, const std::vector<std::string>& pieces,
                               RangeSink* sink)
{
    for (const std::string& piece : pieces) {
        HTTPaccess_PartsResult result = HTTPaccess_PartsPush(
            parts, piece.data(), static_cast<int>(piece.size()), RangeSink::Collect, sink);
        if (result != HTTPaccess_PartsMore) {
            return result;
        }
    }
    return HTTPaccess_PartsEnd(parts);
}

TEST(HTTPaccessParts, TableCutAtEveryOffset)
{
    for (const PartsRow& row : PartsRows()) {
        for (const Split& split : AllSplits(row.body)) {
            RangeSink sink(&kAsked);
            HTTPaccess_Parts parts;
            HTTPaccess_PartsInit(&parts, kAsked.data(), static_cast<int>(kAsked.size()), kTotal, kBoundary);
            HTTPaccess_PartsResult result = PushAll(&parts, split.pieces, &sink);
            EXPECT_EQ(result, row.result) << row.name << ", " << split.name;
            EXPECT_EQ(sink.faults, 0) << row.name << ", " << split.name;
            EXPECT_EQ(parts.served, row.served) << row.name << ", " << split.name;
            EXPECT_EQ(sink.Whole(), row.served) << row.name << ", " << split.name;
            // A failed reader stays failed.
            if (result != HTTPaccess_PartsComplete) {
                EXPECT_EQ(HTTPaccess_PartsPush(&parts, "x", 1, RangeSink::Collect, &sink), result)
                    << row.name;
            }
        }
    }
}

TEST(HTTPaccessParts, AnyTotalMustBeTheSameInEveryPart)
{
    const std::string body =
        Part(10, 19, RangeHead(10, 19, 5000)) + Part(100, 149, RangeHead(100, 149, 5001));
    RangeSink sink(&kAsked);
    HTTPaccess_Parts parts;
    HTTPaccess_PartsInit(&parts, kAsked.data(), static_cast<int>(kAsked.size()), -1, kBoundary);
    EXPECT_EQ(PushAll(&parts, {body}, &sink), HTTPaccess_PartsBadRange);
    EXPECT_EQ(sink.Whole(), 1);
}

TEST(HTTPaccessParts, RefusedBlockStopsTheReader)
{
    RangeSink sink(&kAsked);
    sink.refuseAt = 1;
    HTTPaccess_Parts parts;
    HTTPaccess_PartsInit(&parts, kAsked.data(), static_cast<int>(kAsked.size()), kTotal, kBoundary);
    EXPECT_EQ(PushAll(&parts, {Part(1000, 1499) + Part(10, 19) + Close()}, &sink), HTTPaccess_PartsRefused);
    EXPECT_EQ(sink.blocks, 1);
}

TEST(HTTPaccessParts, SinglePartTable)
{
    struct Row {
        const char* name;
        int64_t first;
        int64_t last;
        int64_t total;
        std::string body;
        HTTPaccess_PartsResult result;
        int served;
    };
    const Row rows[] = {
        {"one range", 100, 149, kTotal, kResource.substr(100, 50), HTTPaccess_PartsComplete, 1},
        {"coalesced", 10, 500, kTotal, kResource.substr(10, 491), HTTPaccess_PartsComplete, 3},
        {"too long", 500, 500, kTotal, kResource.substr(500, 2), HTTPaccess_PartsTooLong, 1},
        {"too short", 100, 149, kTotal, kResource.substr(100, 49), HTTPaccess_PartsTruncated, 0},
        {"not asked for", 100, 148, kTotal, kResource.substr(100, 49), HTTPaccess_PartsBadRange, 0},
        {"another total", 100, 149, kTotal + 1, kResource.substr(100, 50), HTTPaccess_PartsBadRange, 0},
    };
    for (const Row& row : rows) {
        for (const Split& split : AllSplits(row.body)) {
            RangeSink sink(&kAsked);
            HTTPaccess_Parts parts;
            HTTPaccess_PartsResult result =
                HTTPaccess_PartsInitSingle(&parts, kAsked.data(), static_cast<int>(kAsked.size()), kTotal,
                                           row.first, row.last, row.total);
            if (result == HTTPaccess_PartsMore) {
                result = PushAll(&parts, split.pieces, &sink);
            }
            EXPECT_EQ(result, row.result) << row.name << ", " << split.name;
            EXPECT_EQ(sink.faults, 0) << row.name;
            EXPECT_EQ(sink.Whole(), row.served) << row.name << ", " << split.name;
        }
    }
}

// ---- Whole retrievals over the piece-serving transport ----

struct Fetch {
    std::string error;
    HTTPaccess_RangesResult result;
    std::string sent;
    int faults;
    int whole;
    bool open; // the connection was kept
};

Fetch GetRanges(const std::string& answer, const std::vector<HTTPaccess_ByteRange>& ranges,
                const char* ifRange = nullptr, int64_t total = kTotal, bool revalidate = false)
{
    char buffer[8192];
    HTTPaccess http;
    HTTPaccess_Init(&http, buffer, sizeof buffer);
    Reporter_Init(Reporter_Process(), 0, 0);
    std::string url = "http://127.0.0.1:8080/f";
    char* uri = nullptr;
    EXPECT_EQ(HTTPaccess_SetURL(&http, &url[0], nullptr, &uri), nullptr);
    FakeTransport transport({answer});
    transport.Attach(&http);
    http.conn.keepAlive = 1;
    HTTPaccess_Request request = {total, 0, ifRange, nullptr};
    request.revalidate = revalidate;
    RangeSink sink(&ranges);
    Fetch fetch;
    const char* error =
        HTTPaccess_GetRanges(&http, uri, &request, ranges.data(), static_cast<int>(ranges.size()),
                             RangeSink::Collect, &sink, &fetch.result);
    fetch.error = error != nullptr ? error : "";
    fetch.sent = transport.GetSent();
    fetch.faults = sink.faults;
    fetch.whole = sink.Whole();
    fetch.open = http.conn.sock != 0;
    http.conn.sock = 0;
    return fetch;
}

std::string MultipartHead(size_t length)
{
    return std::string("HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=") +
           kBoundary + "\r\nETag: \"v1\"\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string Chunked(const std::string& body)
{
    std::string out;
    for (size_t at = 0; at < body.size(); at += 100) {
        std::string piece = body.substr(at, 100);
        char size[16];
        snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

TEST(HTTPaccessGetRanges, AnswersTable)
{
    const std::vector<HTTPaccess_ByteRange> two = {{10, 19}, {100, 149}};
    const std::string multipart = "\r\n" + Part(100, 149) + Part(10, 19) + Close();
    const std::string single = "HTTP/1.1 206 Partial Content\r\nETag: \"v1\"\r\n" + RangeHead(10, 149) +
                               "Content-Length: 140\r\n\r\n" + kResource.substr(10, 140);
    struct Row {
        const char* name;
        std::string answer;
        const char* ifRange;
        const char* error;
        HTTPaccess_RangesAnswer answerKind;
        int status;
        int whole;
        bool open;
    };
    const Row rows[] = {
        {"multipart, fixed length", MultipartHead(multipart.size()) + multipart, "\"v1\"", "",
         HTTPaccess_RangesServed, 206, 2, true},
        {"multipart, chunked",
         std::string("HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=") +
             kBoundary + "\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(multipart),
         nullptr, "", HTTPaccess_RangesServed, 206, 2, true},
        {"multipart, until close",
         std::string("HTTP/1.0 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=") +
             kBoundary + "\r\n\r\n" + multipart,
         nullptr, "", HTTPaccess_RangesServed, 206, 2, false},
        {"one part for both", single, "\"v1\"", "", HTTPaccess_RangesServed, 206, 2, true},
        {"one part for the first only",
         "HTTP/1.1 206 Partial Content\r\n" + RangeHead(10, 19) + "Content-Length: 10\r\n\r\n" +
             kResource.substr(10, 10),
         nullptr, "E-3-HTTPaccess_GetRanges not every range was served", HTTPaccess_RangesPartly, 206, 1,
         true},
        {"Range ignored", "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + kResource, nullptr,
         "E-2-HTTPaccess_GetRanges Range ignored", HTTPaccess_RangesIgnored, 200, 0, false},
        {"not satisfiable",
         "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */2000\r\nContent-Length: 0\r\n\r\n",
         nullptr, "E-2-HTTPaccess_GetRanges range not satisfiable", HTTPaccess_RangesUnsatisfiable, 416, 0,
         false},
        {"interim answer, then not found",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", nullptr,
         "E-1-HTTPaccess_GetRanges status code is not 206", HTTPaccess_RangesOtherStatus, 404, 0, false},
        {"another version", single, "\"v0\"", "E-2-HTTPaccess_GetRanges bad partial answer",
         HTTPaccess_RangesBroken, 206, 0, false},
        {"content-coded",
         "HTTP/1.1 206 Partial Content\r\nContent-Encoding: gzip\r\n" + RangeHead(10, 149) +
             "Content-Length: 140\r\n\r\n" + kResource.substr(10, 140),
         nullptr, "E-2-HTTPaccess_GetRanges bad partial answer", HTTPaccess_RangesBroken, 206, 0, false},
        {"a range not asked for",
         "HTTP/1.1 206 Partial Content\r\n" + RangeHead(11, 19) + "Content-Length: 9\r\n\r\n" +
             kResource.substr(11, 9),
         nullptr, "E-2-HTTPaccess_GetRanges bad partial answer", HTTPaccess_RangesBroken, 206, 0, false},
        {"no Content-Range nor multipart",
         "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\n\r\n" + kResource.substr(10, 10), nullptr,
         "E-2-HTTPaccess_GetRanges bad partial answer", HTTPaccess_RangesBroken, 206, 0, false},
        {"multipart with a Content-Range of its own",
         std::string("HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=") +
             kBoundary + "\r\n" + RangeHead(10, 149) + "Content-Length: " + std::to_string(multipart.size()) +
             "\r\n\r\n" + multipart,
         nullptr, "E-2-HTTPaccess_GetRanges bad partial answer", HTTPaccess_RangesBroken, 206, 0, false},
        {"one part longer than its range",
         "HTTP/1.1 206 Partial Content\r\n" + RangeHead(10, 19) + "Content-Length: 11\r\n\r\n" +
             kResource.substr(10, 11),
         nullptr, "E-2-HTTPaccess_GetRanges bad partial answer", HTTPaccess_RangesBroken, 206, 1, false},
        {"multipart with another boundary",
         "HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; "
         "boundary=zz\r\nContent-Length: " +
             std::to_string(multipart.size()) + "\r\n\r\n" + multipart,
         nullptr, "E-2-HTTPaccess_GetRanges bad partial answer", HTTPaccess_RangesBroken, 206, 0, false},
        {"cut short", MultipartHead(multipart.size()) + multipart.substr(0, 100), nullptr,
         "E-3-HTTPaccess_GetRanges error during ReadBody", HTTPaccess_RangesFailed, 206, 0, false},
    };
    for (const Row& row : rows) {
        Fetch fetch = GetRanges(row.answer, two, row.ifRange);
        EXPECT_EQ(fetch.error, row.error) << row.name;
        EXPECT_EQ(fetch.result.answer, row.answerKind) << row.name;
        EXPECT_EQ(fetch.result.status, row.status) << row.name;
        EXPECT_EQ(fetch.whole, row.whole) << row.name;
        EXPECT_EQ(fetch.result.served, row.whole) << row.name;
        EXPECT_EQ(fetch.faults, 0) << row.name;
        EXPECT_EQ(fetch.open, row.open) << row.name;
        EXPECT_NE(fetch.sent.find("\r\nRange: bytes=10-19,100-149\r\n"), std::string::npos) << row.name;
        EXPECT_EQ(fetch.sent.find("If-Range:") != std::string::npos, row.ifRange != nullptr) << row.name;
    }
}

TEST(HTTPaccessGetRanges, SingleBoundedRange)
{
    const std::vector<HTTPaccess_ByteRange> one = {{1000, 1499}};
    Fetch fetch = GetRanges("HTTP/1.1 206 Partial Content\r\n" + RangeHead(1000, 1499) +
                                "Content-Length: 500\r\n\r\n" + kResource.substr(1000, 500),
                            one, "\"v1\"");
    EXPECT_EQ(fetch.error, "");
    EXPECT_EQ(fetch.whole, 1);
    EXPECT_EQ(fetch.faults, 0);
    EXPECT_NE(fetch.sent.find("\r\nRange: bytes=1000-1499\r\nIf-Range: \"v1\"\r\n"), std::string::npos);
    EXPECT_EQ(fetch.sent.find("no-cache"), std::string::npos);
    // Asked to, the request has caches revalidate their copy.
    fetch = GetRanges("HTTP/1.1 206 Partial Content\r\n" + RangeHead(1000, 1499) +
                          "Content-Length: 500\r\n\r\n" + kResource.substr(1000, 500),
                      one, nullptr, kTotal, true);
    EXPECT_EQ(fetch.error, "");
    EXPECT_NE(fetch.sent.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << fetch.sent;
}

TEST(HTTPaccessGetRanges, RefusesListsItCannotAskFor)
{
    struct Row {
        const char* name;
        std::vector<HTTPaccess_ByteRange> ranges;
        int64_t total;
    };
    std::vector<HTTPaccess_ByteRange> tooMany;
    for (int64_t i = 0; i <= kHTTPaccessMaxRanges; ++i) {
        tooMany.push_back({i * 2, i * 2});
    }
    const Row rows[] = {
        {"none", {}, kTotal},
        {"descending", {{100, 149}, {10, 19}}, kTotal},
        {"overlapping", {{10, 19}, {19, 30}}, kTotal},
        {"empty range", {{20, 19}}, kTotal},
        {"negative", {{-1, 19}}, kTotal},
        {"beyond the resource", {{10, 2000}}, kTotal},
        {"too many", tooMany, -1},
    };
    for (const Row& row : rows) {
        Fetch fetch = GetRanges("HTTP/1.1 200 OK\r\n\r\n", row.ranges, nullptr, row.total);
        EXPECT_EQ(fetch.error, "E-1-HTTPaccess_GetRanges bad list of ranges") << row.name;
        EXPECT_EQ(fetch.sent, "") << row.name;
    }
}

TEST(HTTPaccessGetRanges, RangesPerRequestBoundsCountAndField)
{
    std::vector<HTTPaccess_ByteRange> small;
    for (int64_t i = 0; i < 100; ++i) {
        small.push_back({i * 10, i * 10 + 1});
    }
    EXPECT_EQ(HTTPaccess_RangesPerRequest(small.data(), 100), kHTTPaccessMaxRanges);
    EXPECT_EQ(HTTPaccess_RangesPerRequest(small.data(), 3), 3);
    // Offsets of 16 digits: 34 bytes a range, so the field holds 60 of them.
    std::vector<HTTPaccess_ByteRange> large;
    for (int64_t i = 0; i < 64; ++i) {
        int64_t at = 1000000000000000LL + i * 100;
        large.push_back({at, at + 1});
    }
    int fit = HTTPaccess_RangesPerRequest(large.data(), 64);
    EXPECT_EQ(fit, (kHTTPaccessMaxRangeField - 6 + 1) / 34);
}

} // namespace
