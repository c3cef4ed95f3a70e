// The response layer of the HTTP module: reading and interpreting the response head (with the
// validator and the Content-Range of a partial answer), and the body readers for fixed-length, chunked and
// until-close bodies. The parsers keep their state in the record (buf, count, bodyLength, and the chunked
// decoder's chunkState and chunkRest), so they resume wherever a receive happened to cut the stream.
#include "updater/http/HTTPaccessResponse.h"

#include "updater/http/HTTPaccessConn.h"

#include <climits>
#include <cstdio>
#include <cstring>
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

// Moves buf[from, count) to the start of buf and makes it the count bytes.
void KeepFrom(HTTPaccess* http, int from)
{
    int rest = http->count - from;
    if (rest > 0 && from > 0) {
        memmove(http->buf, http->buf + from, static_cast<size_t>(rest));
    }
    http->count = rest > 0 ? rest : 0;
}

// Reads a head (statusLine: a response head, checked to begin with "HTTP/1."; otherwise a chunked
// body's trailer, which may be empty). *bodyStart gets the offset behind the empty line.
const char* ReadHeadPart(HTTPaccess* http, int statusLine, int* headLength, int* bodyStart)
{
    int checked = !statusLine;
    int scanned = 0;
    for (;;) {
        // The status-line check needs seven bytes; until they are there nothing is taken as a head.
        if (!checked && http->count >= kStatusPrefixLength) {
            if (strncasecmp(http->buf, kStatusPrefix, kStatusPrefixLength) != 0) {
                return kConfusedHeaders;
            }
            checked = 1;
        }
        if (checked) {
            // The last search may have stopped at an LF without its next byte, or at an LF CR
            // without the LF behind: resume two bytes before its end.
            int from = scanned > 2 ? scanned - 2 : 0;
            if (FindHeadEnd(http->buf, http->count, from, headLength, bodyStart)) {
                return nullptr;
            }
            scanned = http->count;
        }
        if (http->count >= http->bufSize) {
            return kExcessiveHeader;
        }
        int received = HTTPaccess_ConnReceive(http, http->buf + http->count, http->bufSize - http->count);
        Report_Trace(http->reporter, 0, "R%d", received);
        if (received <= 0) {
            return kHeadReadError;
        }
        http->count += received;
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
// straight into a block of the module's own (or one the consumer lends): the record's buffer bounds the head,
// and one receive call per 8 KiB would cost a large file many times the system calls it needs. The updater
// runs one retrieval at a time per thread.
constexpr int kBodyBlockSize = 128 * 1024;

char* BodyBlock()
{
    static thread_local char block[kBodyBlockSize];
    return block;
}

// The block the next receive goes into: one lent by the consumer (see HTTPaccess_BodyBlocks), or the
// module's own.
char* NextBlock(const HTTPaccess* http, int* capacity)
{
    const HTTPaccess_BodyBlocks* lender = http->bodyBlocks;
    char* block = lender != nullptr ? lender->Lend(lender->context, capacity) : nullptr;
    if (block != nullptr && *capacity > 0) {
        return block;
    }
    *capacity = kBodyBlockSize;
    return BodyBlock();
}

// Hands on the body bytes that arrived together with the head, at most limit of them (limit < 0:
// all), and keeps whatever follows them at the start of buf.
int HandOnBuffered(HTTPaccess* http, HTTPaccess_BodyCallback callback, void* context, int limit)
{
    int part = http->count;
    if (limit >= 0 && part > limit) {
        part = limit;
    }
    if (part > 0 && !HandOn(callback, context, http->buf, part)) {
        return -1;
    }
    KeepFrom(http, part);
    return part;
}

const char* ReadFixedBody(HTTPaccess* http, HTTPaccess_BodyCallback callback, void* context)
{
    int buffered = HandOnBuffered(http, callback, context, http->bodyLength);
    if (buffered < 0) {
        return kCallbackError;
    }
    http->bodyLength -= buffered;
    // Never more than what is left of the body, so nothing behind it is consumed.
    while (http->bodyLength > 0) {
        int capacity = 0;
        char* block = NextBlock(http, &capacity);
        int wanted = http->bodyLength < capacity ? http->bodyLength : capacity;
        int received = HTTPaccess_ConnReceive(http, block, wanted);
        if (received < 0) {
            return kBodyReadError;
        }
        if (received == 0) {
            return kBodyCut;
        }
        if (!HandOn(callback, context, block, received)) {
            return kCallbackError;
        }
        http->bodyLength -= received;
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
        int received = HTTPaccess_ConnReceive(http, block, capacity);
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

// Reads a chunk size from the line [line, end) as a hexadecimal number: leading white space, an
// optional sign and an optional 0x are taken, and reading stops at the first character that is not
// a hexadecimal digit (so chunk extensions are ignored). Answers 0 for a line without digits, a
// negative size or one that does not fit an int: such a size cannot frame the chunk.
int ParseChunkSize(const char* line, const char* end, int* size)
{
    const char* p = line;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\v' || *p == '\f')) {
        ++p;
    }
    int negative = 0;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        strchr("0123456789abcdefABCDEF", p[2]) != nullptr) {
        p += 2;
    }
    int64_t value = 0;
    const char* digits = p;
    for (; p < end; ++p) {
        int digit = -1;
        if (*p >= '0' && *p <= '9') {
            digit = *p - '0';
        } else if (*p >= 'a' && *p <= 'f') {
            digit = *p - 'a' + 10;
        } else if (*p >= 'A' && *p <= 'F') {
            digit = *p - 'A' + 10;
        }
        if (digit < 0) {
            break;
        }
        value = value * 16 + digit;
        if (value > INT_MAX) {
            return 0;
        }
    }
    if (p == digits || (negative && value != 0)) {
        return 0;
    }
    *size = static_cast<int>(value);
    return 1;
}

// The chunked decoder's answer after working through the bytes it has.
enum ChunkProgress {
    kChunkNeedBytes,  // receive more behind the count bytes, then call again
    kChunkTrailerDue, // the last chunk's size line is gone; its trailer starts at buf
    kChunkFailed      // *error says why
};

// Works through the count bytes of a chunked body without receiving, one case per state of the
// decoder (http->chunkState), which stays in the record between calls.
ChunkProgress ChunkedAdvance(HTTPaccess* http, HTTPaccess_BodyCallback callback, void* context,
                             const char** error)
{
    for (;;) {
        switch (http->chunkState) {
        case HTTPaccess_ChunkSize: {
            // The chunk-size line starts at buf and must be complete, up to its LF.
            const char* lf =
                static_cast<const char*>(memchr(http->buf, '\n', static_cast<size_t>(http->count)));
            if (lf == nullptr) {
                return kChunkNeedBytes;
            }
            int size = 0;
            if (!ParseChunkSize(http->buf, lf, &size)) {
                *error = kBadChunked;
                return kChunkFailed;
            }
            Report_Trace(http->reporter, 0, "C%d", size);
            KeepFrom(http, static_cast<int>(lf - http->buf) + 1);
            http->chunkRest = size;
            http->chunkState = size == 0 ? HTTPaccess_ChunkTrailer : HTTPaccess_ChunkData;
            break;
        }
        case HTTPaccess_ChunkData: {
            if (http->count == 0) {
                return kChunkNeedBytes;
            }
            int part = http->count < http->chunkRest ? http->count : http->chunkRest;
            if (!HandOn(callback, context, http->buf, part)) {
                *error = kCallbackError;
                return kChunkFailed;
            }
            http->chunkRest -= part;
            KeepFrom(http, part);
            if (http->chunkRest == 0) {
                http->chunkState = HTTPaccess_ChunkDataEnd;
            }
            break;
        }
        case HTTPaccess_ChunkDataEnd: {
            // The data must be followed by its line end, CR LF or a lone LF. Deciding on two bytes
            // alone keeps the answer the same wherever the receives cut the stream.
            if (http->count < 2) {
                return kChunkNeedBytes;
            }
            int lineEnd = 0;
            if (http->buf[0] == '\n') {
                lineEnd = 1;
            } else if (http->buf[0] == '\r' && http->buf[1] == '\n') {
                lineEnd = 2;
            }
            if (lineEnd == 0) {
                *error = kNoChunkEnd;
                return kChunkFailed;
            }
            KeepFrom(http, lineEnd);
            http->chunkState = HTTPaccess_ChunkSize;
            break;
        }
        case HTTPaccess_ChunkTrailer:
            return kChunkTrailerDue;
        }
    }
}

const char* ReadChunkedBody(HTTPaccess* http, HTTPaccess_BodyCallback callback, void* context)
{
    http->chunkState = HTTPaccess_ChunkSize;
    http->chunkRest = 0;
    for (;;) {
        const char* error = nullptr;
        ChunkProgress progress = ChunkedAdvance(http, callback, context, &error);
        if (progress == kChunkFailed) {
            return error;
        }
        if (progress == kChunkTrailerDue) {
            break;
        }
        if (http->count >= http->bufSize) {
            return kBadChunked;
        }
        int received = HTTPaccess_ConnReceive(http, http->buf + http->count, http->bufSize - http->count);
        if (received < 0) {
            return kBodyReadError;
        }
        if (received == 0) {
            return kBodyCut;
        }
        http->count += received;
    }
    // The trailer: header fields up to an empty line, not interpreted, dropped with that line.
    int trailerLength = 0;
    int behind = 0;
    if (ReadHeadPart(http, 0, &trailerLength, &behind) != nullptr) {
        return kBadTrailer;
    }
    KeepFrom(http, behind);
    return nullptr;
}

} // namespace

int HTTPaccess_BodyStart(const HTTPaccess* http, int headLength)
{
    if (http->buf[headLength] == '\r' && headLength + 1 < http->count && http->buf[headLength + 1] == '\n') {
        return headLength + 2;
    }
    return headLength + 1;
}

const char* HTTPaccess_ReadHead(HTTPaccess* http, int* headLength)
{
    int bodyStart = 0;
    return ReadHeadPart(http, 1, headLength, &bodyStart);
}

const char* HTTPaccess_ProcessHead(HTTPaccess* http, int headLength)
{
    http->bodyLength = kHTTPaccessUntilClose;
    if (http->http11 && http->count > kStatusPrefixLength && http->buf[kStatusPrefixLength] != '0') {
        http->keepAlive = 1;
    }
    // The framing is decided once the whole head is read: chunked coding wins over a length wherever
    // either stands, and every Content-Length field must give the same number.
    int chunked = 0;
    int haveLength = 0;
    int32_t length = 0;
    const char* headEnd = http->buf + headLength;
    for (const char* line = FirstField(http->buf, headEnd); line < headEnd;) {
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
            http->keepAlive = 0;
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
        http->bodyLength = kHTTPaccessChunked;
        // A length beside chunked coding is the mark of a response that a party on the way may have
        // framed otherwise: the connection is not used for another request.
        if (haveLength) {
            http->keepAlive = 0;
        }
    } else if (haveLength) {
        http->bodyLength = length;
    }
    return nullptr;
}

int HTTPaccess_HasContentCoding(const HTTPaccess* http, int headLength)
{
    const char* headEnd = http->buf + headLength;
    for (const char* line = FirstField(http->buf, headEnd); line < headEnd;) {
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
    if (http->bodyLength == 0) {
        return nullptr;
    }
    if (http->bodyLength == kHTTPaccessUntilClose) {
        return ReadUntilClose(http, callback, context);
    }
    if (http->bodyLength == kHTTPaccessChunked) {
        return ReadChunkedBody(http, callback, context);
    }
    if (http->bodyLength < 0) {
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

// Copies the usable validator [value, end) (trailing white space dropped) into the record.
void KeepValidator(HTTPaccess* http, const char* value, const char* end)
{
    end = TrimmedEnd(value, end);
    size_t size = static_cast<size_t>(end - value);
    memcpy(http->validator, value, size);
    http->validator[size] = '\0';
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

void HTTPaccess_ReadValidator(HTTPaccess* http, int headLength)
{
    http->validator[0] = '\0';
    const char* headEnd = http->buf + headLength;
    const char* tag = nullptr;
    const char* tagEnd = nullptr;
    const char* date = nullptr;
    const char* dateEnd = nullptr;
    for (const char* line = FirstField(http->buf, headEnd); line < headEnd;) {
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
        KeepValidator(http, tag, tagEnd);
    } else if (date != nullptr && HTTPaccess_IsUsableValidator(date, TrimmedEnd(date, dateEnd))) {
        KeepValidator(http, date, dateEnd);
    }
}

int HTTPaccess_RangeMatches(const HTTPaccess* http, int headLength)
{
    const char* headEnd = http->buf + headLength;
    int found = 0;
    int matches = 0;
    for (const char* line = FirstField(http->buf, headEnd); line < headEnd;) {
        const char* lineEnd = LineEnd(line, headEnd);
        const char* value = FieldValue(line, lineEnd, "Content-Range:");
        if (value != nullptr) {
            int64_t first = 0;
            int64_t last = 0;
            int64_t total = 0;
            found += 1;
            matches = HTTPaccess_ParseContentRange(value, lineEnd, &first, &last, &total) &&
                      first == http->rangeFrom && total == http->expectedLength && last == total - 1;
        }
        line = lineEnd + 1;
    }
    return found == 1 && matches;
}
