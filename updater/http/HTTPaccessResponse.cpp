// The response layer of the HTTP module: reading and interpreting the response head (with the
// validator and the Content-Range of a partial answer), and the body readers for fixed-length, chunked and
// until-close bodies. The head reader keeps its state in the connection (buf, count), the body readers
// theirs in the response's bodyLength and, for chunked bodies, in the decoder (HTTPaccessChunker.h),
// so they resume wherever a receive happened to cut the stream.
#include "updater/http/HTTPaccessResponse.h"

#include "updater/http/HTTPaccessChunker.h"
#include "updater/http/HTTPaccessConn.h"
#include "updater/http/HTTPaccessPipeline.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>

namespace {

const char kExcessiveHeader[] = "E-1-HTTPaccess_ReadHead. Excessive response header\n";
const char kHeadReadError[] = "E-3-HTTPaccess_ReadHead. read error\n";
const char kConfusedHeaders[] = "E-3-HTTPaccess_ReadHead. Confused headers\n";
const char kUnsupportedCoding[] = "E-3-HTTPaccess_ProcessHead. Unsupported Transfer-Encoding\n";
const char kInvalidLength[] = "E-3-HTTPaccess_ProcessHead. Invalid Content-Length\n";
const char kBodyReadError[] = "E-1-HTTPaccess_ReadBody socket read error";
const char kCallbackError[] = "E-2-HTTPaccess_ReadBody callback error";
const char kBodyCut[] = "E-3-HTTPaccess_ReadBody connection closed before end of body";
const char kBadChunked[] = "E-3-HTTPaccess_ReadBody bad chunked coding";
const char kNoChunkEnd[] = "E-3-HTTPaccess_ReadBody bad chunked coding no CRLF at end of chunk";
const char kBadTrailer[] = "E-3-HTTPaccess_ReadBody bad chunked encoding reading entity-headers";

// The status line of a response begins with these 7 characters, compared without regard to case.
const char kStatusPrefix[] = "HTTP/1.";
constexpr int kStatusPrefixLength = 7;

// Searches buf[from, count) for the end of a head: the empty line, which is the CR or LF behind an
// LF (or at the very start of the bytes, for an empty trailer). Answers 1 with *headLength = offset
// of the empty line and *bodyStart = offset behind it (behind CR LF, or behind a lone LF or CR).
// When the empty line is a CR that is the last byte so far, its LF may still come: answers 0, and
// the search is complete only once another byte is there.
int FindHeadEnd(const char* buf, int count, int from, int* headLength, int* bodyStart)
{
    int end = -1;
    if (from == 0 && count > 0 && (buf[0] == '\r' || buf[0] == '\n')) {
        end = 0;
    }
    for (int i = from; end < 0 && i + 1 < count; ++i) {
        if (buf[i] == '\n' && (buf[i + 1] == '\r' || buf[i + 1] == '\n')) {
            end = i + 1;
        }
    }
    if (end < 0) {
        return 0;
    }
    if (buf[end] == '\n') {
        *headLength = end;
        *bodyStart = end + 1;
        return 1;
    }
    if (end + 1 >= count) {
        return 0;
    }
    *headLength = end;
    *bodyStart = buf[end + 1] == '\n' ? end + 2 : end + 1;
    return 1;
}

// Receives bytes of the answer being read: from the record's own connection, or in a lane's turn
// from the connection it shares.
int Receive(HTTPaccess* http, char* data, int length)
{
    if (http->lane.pipeline != nullptr) {
        return HTTPaccess_PipelineReceive(http, data, length);
    }
    return HTTPaccess_ConnReceive(http, data, length);
}

// Moves buf[from, count) to the start of buf and makes it the count bytes.
void KeepFrom(HTTPaccess* http, int from)
{
    int rest = http->conn.count - from;
    if (rest > 0 && from > 0) {
        memmove(http->conn.buf, http->conn.buf + from, static_cast<size_t>(rest));
    }
    http->conn.count = rest > 0 ? rest : 0;
}

// Reads a response head, checked to begin with "HTTP/1.". *bodyStart gets the offset behind the
// empty line.
const char* ReadHeadPart(HTTPaccess* http, int* headLength, int* bodyStart)
{
    int checked = 0;
    int scanned = 0;
    for (;;) {
        // The status-line check needs seven bytes; until they are there nothing is taken as a head.
        if (!checked && http->conn.count >= kStatusPrefixLength) {
            if (strncasecmp(http->conn.buf, kStatusPrefix, kStatusPrefixLength) != 0) {
                return kConfusedHeaders;
            }
            checked = 1;
        }
        if (checked) {
            // The last search may have stopped at an LF without its next byte, or at an LF CR
            // without the LF behind: resume two bytes before its end.
            int from = scanned > 2 ? scanned - 2 : 0;
            if (FindHeadEnd(http->conn.buf, http->conn.count, from, headLength, bodyStart)) {
                return nullptr;
            }
            scanned = http->conn.count;
        }
        if (http->conn.count >= http->conn.bufSize) {
            return kExcessiveHeader;
        }
        int received =
            Receive(http, http->conn.buf + http->conn.count, http->conn.bufSize - http->conn.count);
        Report_Trace(http->reporter, 0, "R%d", received);
        if (received <= 0) {
            return kHeadReadError;
        }
        http->conn.count += received;
    }
}

// Compares the start of the line [line, end) with a field name (which includes its ':'), without
// regard to case. Answers the start of the value behind the name and its blanks and tabs, or nullptr.
const char* FieldValue(const char* line, const char* end, const char* name)
{
    size_t size = strlen(name);
    if (static_cast<size_t>(end - line) < size || strncasecmp(line, name, size) != 0) {
        return nullptr;
    }
    const char* value = line + size;
    while (value < end && (*value == ' ' || *value == '\t')) {
        ++value;
    }
    return value;
}

// Whether the value [value, end) begins with word, without regard to case.
int ValueBegins(const char* value, const char* end, const char* word)
{
    size_t size = strlen(word);
    return static_cast<size_t>(end - value) >= size && strncasecmp(value, word, size) == 0;
}

// Whether [p, end) holds nothing but the optional white space behind a field value (blanks, tabs and
// the CR of the line end).
int OnlyWhiteSpace(const char* p, const char* end)
{
    for (; p < end; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\r') {
            return 0;
        }
    }
    return 1;
}

// Reads a Content-Length value: decimal digits and nothing else but the white space behind them.
// Answers 0 for a value that has no digits, anything else in it (a sign, a list, "50abc") or does not
// fit a signed 32-bit count: such a value cannot frame a body.
int ParseContentLength(const char* value, const char* end, int32_t* length)
{
    int64_t number = 0;
    const char* p = value;
    while (p < end && *p >= '0' && *p <= '9') {
        number = number * 10 + (*p - '0');
        if (number > INT32_MAX) {
            return 0;
        }
        ++p;
    }
    if (p == value || !OnlyWhiteSpace(p, end)) {
        return 0;
    }
    *length = static_cast<int32_t>(number);
    return 1;
}

// Whether the value [value, end) is word (without regard to case) and nothing else but white space.
int ValueIs(const char* value, const char* end, const char* word)
{
    size_t size = strlen(word);
    return ValueBegins(value, end, word) && OnlyWhiteSpace(value + size, end);
}

// Where the line that begins at line ends within the head [.., headEnd): at its LF, or at headEnd.
const char* LineEnd(const char* line, const char* headEnd)
{
    const char* lf = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(headEnd - line)));
    return lf != nullptr ? lf : headEnd;
}

// The first field line of a head: the one behind the status line.
const char* FirstField(const char* head, const char* headEnd)
{
    const char* end = LineEnd(head, headEnd);
    return end < headEnd ? end + 1 : headEnd;
}

// Hands a block to the callback: answers 0 when it refused the block.
int HandOn(HTTPaccess_BodyCallback callback, void* context, const char* data, int length)
{
    return callback(context, data, length) == 0;
}

// Fixed-length and until-close bodies are received in blocks far larger than the record's buffer,
// straight into a block the consumer lends (HTTPaccess_BodyBlocks) or else the block of the
// connection's owner (bodyBlock): the record's buffer bounds the head, and one receive call per
// 8 KiB would cost a large file many times the system calls it needs. A record without either uses a
// block of the thread's, taken from the heap at its first body.
constexpr int kBodyBlockSize = kHTTPaccessBodyBlockSize;

char* BodyBlock(const HTTPaccess* http)
{
    if (http->conn.bodyBlock != nullptr) {
        return http->conn.bodyBlock;
    }
    static thread_local std::unique_ptr<char[]> block;
    if (block == nullptr) {
        block.reset(new char[kBodyBlockSize]);
    }
    return block.get();
}

// The block the next receive goes into: one lent by the consumer (see HTTPaccess_BodyBlocks), or the
// connection's (BodyBlock).
char* NextBlock(const HTTPaccess* http, int* capacity)
{
    const HTTPaccess_BodyBlocks* lender = http->bodyBlocks;
    char* block = lender != nullptr ? lender->Lend(lender->context, capacity) : nullptr;
    if (block != nullptr && *capacity > 0) {
        return block;
    }
    *capacity = kBodyBlockSize;
    return BodyBlock(http);
}

// Hands on the body bytes that arrived together with the head, at most limit of them (limit < 0:
// all), and keeps whatever follows them at the start of buf.
int HandOnBuffered(HTTPaccess* http, HTTPaccess_BodyCallback callback, void* context, int limit)
{
    int part = http->conn.count;
    if (limit >= 0 && part > limit) {
        part = limit;
    }
    if (part > 0 && !HandOn(callback, context, http->conn.buf, part)) {
        return -1;
    }
    KeepFrom(http, part);
    return part;
}

const char* ReadFixedBody(HTTPaccess* http, HTTPaccess_BodyCallback callback, void* context)
{
    int buffered = HandOnBuffered(http, callback, context, http->response.bodyLength);
    if (buffered < 0) {
        return kCallbackError;
    }
    http->response.bodyLength -= buffered;
    // Never more than what is left of the body, so nothing behind it is consumed.
    while (http->response.bodyLength > 0) {
        int capacity = 0;
        char* block = NextBlock(http, &capacity);
        int wanted = http->response.bodyLength < capacity ? http->response.bodyLength : capacity;
        int received = Receive(http, block, wanted);
        if (received < 0) {
            return kBodyReadError;
        }
        if (received == 0) {
            return kBodyCut;
        }
        if (!HandOn(callback, context, block, received)) {
            return kCallbackError;
        }
        http->response.bodyLength -= received;
    }
    return nullptr;
}

const char* ReadUntilClose(HTTPaccess* http, HTTPaccess_BodyCallback callback, void* context)
{
    if (HandOnBuffered(http, callback, context, -1) < 0) {
        return kCallbackError;
    }
    for (;;) {
        int capacity = 0;
        char* block = NextBlock(http, &capacity);
        int received = Receive(http, block, capacity);
        if (received < 0) {
            return kBodyReadError;
        }
        if (received == 0) {
            return nullptr;
        }
        if (!HandOn(callback, context, block, received)) {
            return kCallbackError;
        }
    }
}

// The ReadBody text of each way a chunked body fails.
const char* ChunkFailureText(HTTPaccess_ChunkResult result)
{
    switch (result) {
    case HTTPaccess_ChunkNoLineEnd:
        return kNoChunkEnd;
    case HTTPaccess_ChunkTrailerTooLong:
        return kBadTrailer;
    case HTTPaccess_ChunkRefused:
        return kCallbackError;
    default:
        return kBadChunked;
    }
}

// Feeds the decoder from buf: first the count bytes there, then each receive. The decoder takes every
// byte it is given until the body ends, so each receive has the whole buffer; a size line or a
// trailer that would not fit the buffer is refused. Receives within the trailer are traced and fail
// as the trailer's, like those of a head.
const char* ReadChunkedBody(HTTPaccess* http, HTTPaccess_BodyCallback callback, void* context)
{
    HTTPaccess_Chunker chunker;
    HTTPaccess_ChunkerInit(&chunker, http->conn.bufSize, http->reporter);
    for (;;) {
        int used = 0;
        HTTPaccess_ChunkResult result =
            HTTPaccess_ChunkerPush(&chunker, http->conn.buf, http->conn.count, &used, callback, context);
        KeepFrom(http, used);
        if (result == HTTPaccess_ChunkComplete) {
            return nullptr;
        }
        if (result != HTTPaccess_ChunkMore) {
            return ChunkFailureText(result);
        }
        int received =
            Receive(http, http->conn.buf + http->conn.count, http->conn.bufSize - http->conn.count);
        if (HTTPaccess_ChunkerInTrailer(&chunker)) {
            Report_Trace(http->reporter, 0, "R%d", received);
            if (received <= 0) {
                return kBadTrailer;
            }
        } else if (received < 0) {
            return kBodyReadError;
        } else if (received == 0) {
            return kBodyCut;
        }
        http->conn.count += received;
    }
}

} // namespace

int HTTPaccess_BodyStart(const HTTPaccess* http, int headLength)
{
    if (http->conn.buf[headLength] == '\r' && headLength + 1 < http->conn.count &&
        http->conn.buf[headLength + 1] == '\n') {
        return headLength + 2;
    }
    return headLength + 1;
}

const char* HTTPaccess_ReadHead(HTTPaccess* http, int* headLength)
{
    int bodyStart = 0;
    return ReadHeadPart(http, headLength, &bodyStart);
}

const char* HTTPaccess_ProcessHead(HTTPaccess* http, int headLength)
{
    http->response.bodyLength = kHTTPaccessUntilClose;
    if (http->http11 && http->conn.count > kStatusPrefixLength &&
        http->conn.buf[kStatusPrefixLength] != '0') {
        http->conn.keepAlive = 1;
    }
    // The framing is decided once the whole head is read: chunked coding wins over a length wherever
    // either stands, and every Content-Length field must give the same number.
    int chunked = 0;
    int haveLength = 0;
    int32_t length = 0;
    const char* headEnd = http->conn.buf + headLength;
    for (const char* line = FirstField(http->conn.buf, headEnd); line < headEnd;) {
        const char* lineEnd = LineEnd(line, headEnd);
        const char* value = FieldValue(line, lineEnd, "Transfer-Encoding:");
        if (value != nullptr) {
            if (!ValueIs(value, lineEnd, "chunked")) {
                http->http11 = 0;
                HTTPaccess_CloseConn(http);
                return kUnsupportedCoding;
            }
            chunked = 1;
        }
        value = FieldValue(line, lineEnd, "Connection:");
        if (value != nullptr && ValueBegins(value, lineEnd, "close")) {
            http->conn.keepAlive = 0;
            Report_Trace(http->reporter, 0, "[C]");
        }
        value = FieldValue(line, lineEnd, "Content-Length:");
        if (value != nullptr) {
            int32_t number = 0;
            if (!ParseContentLength(value, lineEnd, &number) || (haveLength && number != length)) {
                HTTPaccess_CloseConn(http);
                return kInvalidLength;
            }
            haveLength = 1;
            length = number;
            Report_Trace(http->reporter, 0, "L%ld", static_cast<long>(length));
        }
        line = lineEnd + 1;
    }
    if (chunked) {
        http->response.bodyLength = kHTTPaccessChunked;
        // A length beside chunked coding is the mark of a response that a party on the way may have
        // framed otherwise: the connection is not used for another request.
        if (haveLength) {
            http->conn.keepAlive = 0;
        }
    } else if (haveLength) {
        http->response.bodyLength = length;
    }
    return nullptr;
}

int HTTPaccess_HasContentCoding(const HTTPaccess* http, int headLength)
{
    const char* headEnd = http->conn.buf + headLength;
    for (const char* line = FirstField(http->conn.buf, headEnd); line < headEnd;) {
        const char* lineEnd = LineEnd(line, headEnd);
        const char* value = FieldValue(line, lineEnd, "Content-Encoding:");
        if (value != nullptr && !OnlyWhiteSpace(value, lineEnd) && !ValueIs(value, lineEnd, "identity")) {
            return 1;
        }
        line = lineEnd + 1;
    }
    return 0;
}

void HTTPaccess_DropHead(HTTPaccess* http, int headLength)
{
    KeepFrom(http, HTTPaccess_BodyStart(http, headLength));
}

const char* HTTPaccess_ReadBody(HTTPaccess* http, HTTPaccess_BodyCallback callback, void* context)
{
    if (http->response.bodyLength == 0) {
        return nullptr;
    }
    if (http->response.bodyLength == kHTTPaccessUntilClose) {
        return ReadUntilClose(http, callback, context);
    }
    if (http->response.bodyLength == kHTTPaccessChunked) {
        return ReadChunkedBody(http, callback, context);
    }
    if (http->response.bodyLength < 0) {
        return kBodyReadError;
    }
    return ReadFixedBody(http, callback, context);
}

namespace {

// Where the Content-Range reader stands.
enum RangeStep {
    kRangeUnit,  // "bytes" and one blank are due
    kRangeFirst, // digits of the first byte's offset, then '-'
    kRangeLast,  // digits of the last byte's offset, then '/'
    kRangeTotal, // digits of the total length, then white space or the end
    kRangeTail,  // white space only
};

// A byte offset holds at most this many digits: no overflow of an int64_t, and far beyond any file.
constexpr int kMaxOffsetDigits = 18;

// [value, end) without the white space behind it.
const char* TrimmedEnd(const char* value, const char* end)
{
    while (end > value && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) {
        --end;
    }
    return end;
}

// Copies the usable validator [value, end) (trailing white space dropped) into the response.
void KeepValidator(HTTPaccess_Response* response, const char* value, const char* end)
{
    end = TrimmedEnd(value, end);
    size_t size = static_cast<size_t>(end - value);
    memcpy(response->validator, value, size);
    response->validator[size] = '\0';
}

// A strong entity tag: a quoted string, no "W/" in front of it.
int IsStrongTag(const char* value, const char* end)
{
    end = TrimmedEnd(value, end);
    return end - value >= 2 && value[0] == '"' && end[-1] == '"';
}

} // namespace

int HTTPaccess_IsUsableValidator(const char* value, const char* end)
{
    if (end <= value || end - value >= kHTTPaccessValidatorSize) {
        return 0;
    }
    for (const char* p = value; p < end; ++p) {
        if (*p < ' ' || *p > '~') {
            return 0;
        }
    }
    return 1;
}

int HTTPaccess_ParseContentRange(const char* value, const char* end, int64_t* first, int64_t* last,
                                 int64_t* total)
{
    static const char kUnit[] = "bytes ";
    constexpr size_t kUnitLength = sizeof kUnit - 1;
    RangeStep step = kRangeUnit;
    int64_t numbers[3] = {0, 0, 0};
    int digits = 0;
    const char* p = value;
    while (p < end) {
        char c = *p;
        switch (step) {
        case kRangeUnit:
            if (static_cast<size_t>(end - p) < kUnitLength || strncasecmp(p, kUnit, kUnitLength) != 0) {
                return 0;
            }
            p += kUnitLength;
            step = kRangeFirst;
            continue;
        case kRangeFirst:
        case kRangeLast:
        case kRangeTotal: {
            int index = step - kRangeFirst;
            if (c >= '0' && c <= '9') {
                if (++digits > kMaxOffsetDigits) {
                    return 0;
                }
                numbers[index] = numbers[index] * 10 + (c - '0');
                break;
            }
            static const char kBehind[] = {'-', '/'};
            if (digits == 0) {
                return 0;
            }
            if (step == kRangeTotal) {
                if (c != ' ' && c != '\t' && c != '\r') {
                    return 0;
                }
                step = kRangeTail;
                break;
            }
            if (c != kBehind[index]) {
                return 0;
            }
            digits = 0;
            step = step == kRangeFirst ? kRangeLast : kRangeTotal;
            break;
        }
        case kRangeTail:
            if (c != ' ' && c != '\t' && c != '\r') {
                return 0;
            }
            break;
        }
        ++p;
    }
    if (step < kRangeTotal || (step == kRangeTotal && digits == 0)) {
        return 0;
    }
    if (numbers[0] > numbers[1] || numbers[1] >= numbers[2]) {
        return 0;
    }
    *first = numbers[0];
    *last = numbers[1];
    *total = numbers[2];
    return 1;
}

void HTTPaccess_ReadValidator(const HTTPaccess* http, int headLength, HTTPaccess_Response* response)
{
    response->validator[0] = '\0';
    const char* headEnd = http->conn.buf + headLength;
    const char* tag = nullptr;
    const char* tagEnd = nullptr;
    const char* date = nullptr;
    const char* dateEnd = nullptr;
    for (const char* line = FirstField(http->conn.buf, headEnd); line < headEnd;) {
        const char* lineEnd = LineEnd(line, headEnd);
        const char* value = FieldValue(line, lineEnd, "ETag:");
        if (value != nullptr && tag == nullptr) {
            tag = value;
            tagEnd = lineEnd;
        }
        value = FieldValue(line, lineEnd, "Last-Modified:");
        if (value != nullptr && date == nullptr) {
            date = value;
            dateEnd = lineEnd;
        }
        line = lineEnd + 1;
    }
    if (tag != nullptr && IsStrongTag(tag, tagEnd) &&
        HTTPaccess_IsUsableValidator(tag, TrimmedEnd(tag, tagEnd))) {
        KeepValidator(response, tag, tagEnd);
    } else if (date != nullptr && HTTPaccess_IsUsableValidator(date, TrimmedEnd(date, dateEnd))) {
        KeepValidator(response, date, dateEnd);
    }
}

int HTTPaccess_SameValidator(const HTTPaccess* http, int headLength, const char* ifRange)
{
    // An entity tag is compared with the answer's ETag fields, a date with its Last-Modified ones.
    const char* name = ifRange[0] == '"' ? "ETag:" : "Last-Modified:";
    size_t size = strlen(ifRange);
    const char* headEnd = http->conn.buf + headLength;
    for (const char* line = FirstField(http->conn.buf, headEnd); line < headEnd;) {
        const char* lineEnd = LineEnd(line, headEnd);
        const char* value = FieldValue(line, lineEnd, name);
        if (value != nullptr) {
            const char* end = TrimmedEnd(value, lineEnd);
            if (static_cast<size_t>(end - value) != size || memcmp(value, ifRange, size) != 0) {
                return 0;
            }
        }
        line = lineEnd + 1;
    }
    return 1;
}

int HTTPaccess_RangeMatches(const HTTPaccess* http, const HTTPaccess_Request* request, int headLength)
{
    const char* headEnd = http->conn.buf + headLength;
    int found = 0;
    int matches = 0;
    for (const char* line = FirstField(http->conn.buf, headEnd); line < headEnd;) {
        const char* lineEnd = LineEnd(line, headEnd);
        const char* value = FieldValue(line, lineEnd, "Content-Range:");
        if (value != nullptr) {
            int64_t first = 0;
            int64_t last = 0;
            int64_t total = 0;
            found += 1;
            matches = HTTPaccess_ParseContentRange(value, lineEnd, &first, &last, &total) &&
                      first == request->rangeFrom && total == request->expectedLength && last == total - 1;
        }
        line = lineEnd + 1;
    }
    return found == 1 && matches;
}

int HTTPaccess_StatusCode(const HTTPaccess* http, int headLength)
{
    const char* p = http->conn.buf;
    const char* end = http->conn.buf + headLength;
    while (p<end&& static_cast<unsigned char>(*p)> ' ') {
        ++p;
    }
    while (p < end && (*p == ' ' || *p == '\t')) {
        ++p;
    }
    int code = 0;
    for (int digits = 0; p < end && *p >= '0' && *p <= '9' && digits < 9; ++p, ++digits) {
        code = code * 10 + (*p - '0');
    }
    return code;
}

int HTTPaccess_FindField(const HTTPaccess* http, int headLength, const char* name, const char** value,
                         const char** end)
{
    const char* headEnd = http->conn.buf + headLength;
    int found = 0;
    for (const char* line = FirstField(http->conn.buf, headEnd); line < headEnd;) {
        const char* lineEnd = LineEnd(line, headEnd);
        const char* field = FieldValue(line, lineEnd, name);
        if (field != nullptr && found++ == 0) {
            *value = field;
            *end = lineEnd;
        }
        line = lineEnd + 1;
    }
    return found;
}
