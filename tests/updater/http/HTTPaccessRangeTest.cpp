// Tests of the request for the rest of a body: the Content-Range reader, the check of a 206 answer's
// range, the validator taken from an answer's head, the Range fields of a request, and whole
// retrievals of a range through the piece-serving transport.
#include "FakeTransport.h"
#include "updater/http/HTTPaccess.h"
#include "updater/http/HTTPaccessResponse.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Follows a resumed download through its steps, first each alone and then together. An answer's
// validator is read from its head, a later request sends it as If-Range beside the Range field,
// and the 206 that comes back is accepted only if its Content-Range is the rest that was asked
// for. HeadRecord gives the two head tests a record that looks as if a head had just been
// received. The last test runs HTTPaccess_Get over a FakeTransport with one canned answer per row.
// Requests are written as expected total, start offset, validator.
TEST(HTTPaccessContentRange, Table)
{
    struct Row {
        const char* value;
        int good;
        int64_t first;
        int64_t last;
        int64_t total;
    };
    // The good rows mark the limits: the unit in either case, exactly one space after it, blanks
    // allowed at the end, and first <= last < total. Numbers of 18 digits pass and those of 19 are
    // refused, even 1234567890123456789, which an int64_t could hold. The "*" forms are refused
    // too, so a good result always comes with all three numbers.
    const Row rows[] = {
        {"bytes 0-9/10", 1, 0, 9, 10},
        {"bytes 30000-49999/50000", 1, 30000, 49999, 50000},
        {"BYTES 5-5/6", 1, 5, 5, 6},
        {"bytes 1-2/3 \t\r", 1, 1, 2, 3},
        {"bytes 999999999999999998-999999999999999998/999999999999999999", 1, 999999999999999998LL,
         999999999999999998LL, 999999999999999999LL},
        // Wrong order or beyond the total.
        {"bytes 10-9/20", 0, 0, 0, 0},
        {"bytes 0-10/10", 0, 0, 0, 0},
        // Overflowing digits.
        {"bytes 1234567890123456789-1234567890123456790/1234567890123456791", 0, 0, 0, 0},
        {"bytes 0-1/99999999999999999999999", 0, 0, 0, 0},
        // Missing fields and separators.
        {"", 0, 0, 0, 0},
        {"bytes", 0, 0, 0, 0},
        {"bytes ", 0, 0, 0, 0},
        {"bytes -9/10", 0, 0, 0, 0},
        {"bytes 0-/10", 0, 0, 0, 0},
        {"bytes 0-9/", 0, 0, 0, 0},
        {"bytes 0-9", 0, 0, 0, 0},
        {"bytes 0 9/10", 0, 0, 0, 0},
        {"bytes */10", 0, 0, 0, 0},
        {"bytes 0-9/*", 0, 0, 0, 0},
        {"0-9/10", 0, 0, 0, 0},
        {"items 0-9/10", 0, 0, 0, 0},
        {"bytes  0-9/10", 0, 0, 0, 0},
        {"bytes +0-9/10", 0, 0, 0, 0},
        {"bytes 0-9/10, 0-1/10", 0, 0, 0, 0},
        {"bytes 0-9/10x", 0, 0, 0, 0},
        {"bytes 0-9/10 x", 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        int64_t first = -1;
        int64_t last = -1;
        int64_t total = -1;
        // The reader takes the value as a pair of pointers, the second just past its last
        // character.
        const char* end = row.value + strlen(row.value);
        int good = HTTPaccess_ParseContentRange(row.value, end, &first, &last, &total);
        EXPECT_EQ(good, row.good) << row.value;
        // The numbers are compared only where the value was expected to be good and was; for a
        // refused value nothing is required of them.
        if (row.good && good) {
            EXPECT_EQ(first, row.first) << row.value;
            EXPECT_EQ(last, row.last) << row.value;
            EXPECT_EQ(total, row.total) << row.value;
        }
    }
}

// A record whose buffer holds head (a response head up to its empty line).
struct HeadRecord {
    // The record uses text as its buffer, so text is filled first and must not be moved or changed
    // while http is in use; a copied HeadRecord would still point into the old one. Setting count
    // makes the bytes look received. headLength takes in the line end of the last field but not
    // the empty line: for "HTTP/1.1 200 OK\r\n\r\n" the search finds 15 and the length is 17 of
    // 19. The head must contain an empty line.
    explicit HeadRecord(const std::string& head)
    {
        text = head;
        HTTPaccess_Init(&http, &text[0], static_cast<int>(text.size()));
        http.conn.count = static_cast<int>(text.size());
        headLength = static_cast<int>(text.find("\r\n\r\n") + 2);
    }
    std::string text;
    HTTPaccess http;
    int headLength = 0;
};

// With a total of 1000 and a start of 100, only 100-999/1000 fits. A range that is sound in
// itself, such as 100-1000/1001, is still refused, because it speaks of a file of another size.
// Two Content-Range fields are refused even when they agree.
TEST(HTTPaccessRangeMatches, OnlyTheRangeAskedFor)
{
    struct Row {
        const char* fields;
        int matches;
    };
    const Row rows[] = {
        {"Content-Range: bytes 100-999/1000\r\n", 1},
        {"content-range:bytes 100-999/1000\r\n", 1},
        {"Content-Range: bytes 99-999/1000\r\n", 0},  // wrong start
        {"Content-Range: bytes 100-998/1000\r\n", 0}, // not to the end
        {"Content-Range: bytes 100-999/1001\r\n", 0}, // wrong total
        {"Content-Range: bytes 100-1000/1001\r\n", 0},
        {"", 0}, // none (a multipart answer, say)
        {"Content-Range: bytes 100-999/1000\r\nContent-Range: bytes 100-999/1000\r\n", 0},
        {"Content-Range: bytes 0-99/1000\r\nContent-Range: bytes 100-999/1000\r\n", 0},
    };
    for (const Row& row : rows) {
        HeadRecord record(std::string("HTTP/1.1 206 Partial Content\r\n") + row.fields + "\r\n");
        const HTTPaccess_Request request = {1000, 100, "\"v1\""};
        EXPECT_EQ(HTTPaccess_RangeMatches(&record.http, &request, record.headLength), row.matches)
            << row.fields;
    }
}

// The order of the fields does not matter: a strong tag wins over the date. A weak one (W/) is
// passed over, since If-Range needs a strong match to join bytes of two answers. Values that are
// too long, or hold control or non-ASCII characters, are dropped whole and not cut, as a shortened
// validator would name something else.
TEST(HTTPaccessValidator, StrongTagElseDate)
{
    const std::string date = "Sun, 13 Sep 2020 12:26:40 GMT";
    // 202 characters with its quotes, too long to be kept, so the date in the same head is used.
    const std::string longTag = "\"" + std::string(200, 'a') + "\"";
    struct Row {
        std::string fields;
        std::string validator;
    };
    const Row rows[] = {
        {"ETag: \"abc\"\r\nLast-Modified: " + date + "\r\n", "\"abc\""},
        {"Last-Modified: " + date + "\r\nETag: \"abc\"\r\n", "\"abc\""},
        {"ETag: W/\"abc\"\r\nLast-Modified: " + date + "\r\n", date},
        {"Last-Modified: " + date + " \t\r\n", date},
        {"ETag: W/\"abc\"\r\n", ""},
        {"ETag: abc\r\n", ""},
        {"ETag: " + longTag + "\r\nLast-Modified: " + date + "\r\n", date},
        {"Last-Modified: " + std::string(200, 'x') + "\r\n", ""},
        {"Last-Modified: a\x01z\r\n", ""},
        {"Last-Modified: caf\xc3\xa9\r\n", ""},
        {"Last-Modified:\r\n", ""},
        {"", ""},
    };
    for (const Row& row : rows) {
        HeadRecord record("HTTP/1.1 200 OK\r\n" + row.fields + "\r\n");
        HTTPaccess_Response response;
        // With nothing usable in the head, the validator must come out as an empty string.
        HTTPaccess_ReadValidator(&record.http, record.headLength, &response);
        EXPECT_EQ(std::string(response.validator), row.validator) << row.fields;
    }
}

// Range fields are added only if 0 < from < expected and there is a validator; from 1 of 2 is the
// smallest case. Nothing is asked for when the file is complete (50000 of 50000), when the length
// is unknown (-1), or without a validator, as a changed file could not be noticed then. Adding
// nothing still returns 1; 0 is kept for fields that do not fit.
TEST(HTTPaccessGenRange, OnlyForThePartNotYetThere)
{
    char buffer[512];
    HTTPaccess http;
    HTTPaccess_Init(&http, buffer, sizeof buffer);
    http.target.host = "example.org";
    const std::string plain = "GET /f HTTP/1.1\r\nHost: example.org\r\n";
    struct Row {
        int64_t from;
        int64_t expected;
        const char* ifRange;
        std::string fields;
    };
    const Row rows[] = {
        {30000, 50000, "Sun, 13 Sep 2020 12:26:40 GMT",
         "Range: bytes=30000-\r\nIf-Range: Sun, 13 Sep 2020 12:26:40 GMT\r\n"},
        {1, 2, "\"tag\"", "Range: bytes=1-\r\nIf-Range: \"tag\"\r\n"},
        {0, 50000, "\"tag\"", ""},
        {50000, 50000, "\"tag\"", ""},
        {60000, 50000, "\"tag\"", ""},
        {100, -1, "\"tag\"", ""},
        {100, 50000, nullptr, ""},
    };
    for (const Row& row : rows) {
        const HTTPaccess_Request request = {row.expected, row.from, row.ifRange};
        // Writes the request afresh into the buffer for each row; GenRange then appends to it, so
        // the two must run in this order.
        ASSERT_EQ(HTTPaccess_GenRequest(&http, "f"), nullptr);
        ASSERT_EQ(HTTPaccess_GenRange(&http, &request), 1);
        EXPECT_EQ(std::string(buffer), plain + row.fields) << row.from;
    }
    // Fields that do not fit are refused, not cut.
    char small[80];
    HTTPaccess tight;
    HTTPaccess_Init(&tight, small, sizeof small);
    // Stands in for GenRequest and takes 36 of the 80 bytes. The Range line (17) would fit, but
    // with the If-Range line (60) the text would come to 113, so the call must refuse the pair.
    strcpy(small, "GET /f HTTP/1.1\r\nHost: example.org\r\n");
    const HTTPaccess_Request request = {2, 1, "\"a-rather-long-tag-that-does-not-fit-the-buffer\""};
    EXPECT_EQ(HTTPaccess_GenRange(&tight, &request), 0);
}

// Retrievals of a range: what reaches the callback and what the response tells of the answer.
TEST(HTTPaccessRetrieveRange, AnswersToARange)
{
    // 600 bytes are what is left of 1000 from offset 400. The letters differ, so the sink shows
    // which body reached it.
    const std::string rest(600, 'r');
    const std::string whole(1000, 'w');
    struct Row {
        const char* name;
        std::string answer;
        const char* error;
        HTTPaccess_RangeAnswer rangeAnswer;
        std::string body;
    };
    // An ignored range is no error: the callback gets the file from its first byte, and only
    // rangeAnswer tells the caller not to append it. A broken range gives an error before any byte
    // is passed on. In the last row the range itself is right, hence granted, but 400-999 needs
    // 600 bytes and the length says 500, so it fails with an empty body as well.
    const Row rows[] = {
        {"granted",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 400-999/1000\r\nContent-Length: 600\r\n\r\n" +
             rest,
         nullptr, HTTPaccess_RangeGranted, rest},
        {"ignored", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + whole, nullptr,
         HTTPaccess_RangeIgnored, whole},
        {"wrong start",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 300-999/1000\r\nContent-Length: 700\r\n\r\n" +
             std::string(700, 'x'),
         "E-3-HTTPaccess_Retrieve error during ReadBody", HTTPaccess_RangeBroken, ""},
        {"no Content-Range", "HTTP/1.1 206 Partial Content\r\nContent-Length: 600\r\n\r\n" + rest,
         "E-3-HTTPaccess_Retrieve error during ReadBody", HTTPaccess_RangeBroken, ""},
        {"range with a short length",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 400-999/1000\r\nContent-Length: 500\r\n\r\n" +
             std::string(500, 'x'),
         "E-3-HTTPaccess_Retrieve error during ReadBody", HTTPaccess_RangeGranted, ""},
    };
    for (const Row& row : rows) {
        char buffer[4096];
        HTTPaccess http;
        HTTPaccess_Init(&http, buffer, sizeof buffer);
        Reporter_Init(Reporter_Process(), 0, 0);
        std::string url = "http://127.0.0.1:8080/f";
        char* uri = nullptr;
        ASSERT_EQ(HTTPaccess_SetURL(&http, &url[0], nullptr, &uri), nullptr);
        FakeTransport transport({row.answer});
        transport.Attach(&http);
        // The fake connection stands open, as a kept-alive one would.
        http.conn.keepAlive = 1;
        const HTTPaccess_Request request = {1000, 400, "\"v1\""};
        HTTPaccess_Response response;
        BodySink sink;
        // Called once, without the repeat loop a caller would put round an error of class 3, so
        // each row shows the outcome of a single answer.
        const char* error = HTTPaccess_Get(&http, uri, &request, &response, BodySink::Collect, &sink);
        EXPECT_STREQ(error, row.error) << row.name;
        EXPECT_EQ(response.rangeAnswer, row.rangeAnswer) << row.name;
        EXPECT_EQ(sink.body, row.body) << row.name;
        // Checked in every row, whatever the answer. The line end in front makes sure that Range
        // starts a line of its own and directly precedes If-Range.
        EXPECT_NE(transport.GetSent().find("\r\nRange: bytes=400-\r\nIf-Range: \"v1\"\r\n"),
                  std::string::npos)
            << row.name;
        // The connection belongs to the fake transport, so the record just forgets it here and
        // HTTPaccess_CloseConn is not called.
        http.conn.sock = 0;
        http.conn.tls = nullptr;
    }
}

} // namespace
