// The reader of a 206 answer to a list of ranges (see HTTPaccessByteRanges.h): one case per state,
// each taking one byte, except a part's data, which goes on in whole blocks. A part's length comes
// from its Content-Range, never from a search for the boundary, so no byte of the data can end it.
#include "updater/http/HTTPaccessByteRanges.h"

#include <cstring>
#include <strings.h>

namespace {

const char kMultipartType[] = "multipart/byteranges";
const char kBoundaryName[] = "boundary";
const char kContentRange[] = "content-range:";

int IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Whether [p, end) holds blanks and tabs only.
int OnlyBlanks(const char* p, const char* end)
{
    for (; p < end; ++p) {
        if (!IsBlank(*p)) {
            return 0;
        }
    }
    return 1;
}

// The characters of a token (RFC 9110 section 5.6.2).
int IsTokenChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != '\0' && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// The characters of a boundary (RFC 2046 section 5.1.1: bchars, a blank never last).
int IsBoundaryChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != '\0' && strchr("'()+_,-./:=? ", c) != nullptr);
}

const char* SkipBlanks(const char* p, const char* end)
{
    while (p < end && IsBlank(*p)) {
        ++p;
    }
    return p;
}

HTTPaccess_PartsResult Fail(HTTPaccess_Parts* parts, HTTPaccess_PartsResult failure)
{
    parts->state = HTTPaccess_PartsFailed;
    parts->failure = failure;
    return failure;
}

// Adds c to the line being read; answers 0 when the line is full.
int AddToLine(HTTPaccess_Parts* parts, char c)
{
    if (parts->lineLength >= kHTTPaccessPartsLine) {
        return 0;
    }
    parts->line[parts->lineLength++] = c;
    return 1;
}

// The line read so far without the CR of its line end.
int LineLength(const HTTPaccess_Parts* parts)
{
    int length = parts->lineLength;
    if (length > 0 && parts->line[length - 1] == '\r') {
        --length;
    }
    return length;
}

// Whether the line is "--" boundary, then tail exactly ("" or "--"), then blanks only (the
// transport padding).
int IsDelimiterLine(const HTTPaccess_Parts* parts, const char* tail)
{
    int length = LineLength(parts);
    int tailLength = static_cast<int>(strlen(tail));
    int fixed = 2 + parts->boundaryLength + tailLength;
    return length >= fixed && parts->line[0] == '-' && parts->line[1] == '-' &&
           memcmp(parts->line + 2, parts->boundary, static_cast<size_t>(parts->boundaryLength)) == 0 &&
           memcmp(parts->line + 2 + parts->boundaryLength, tail, static_cast<size_t>(tailLength)) == 0 &&
           OnlyBlanks(parts->line + fixed, parts->line + length);
}

void StartHead(HTTPaccess_Parts* parts)
{
    parts->state = HTTPaccess_PartsHead;
    parts->lineLength = 0;
    parts->section = 0;
    parts->rangeFields = 0;
}

// Counts a byte of the preamble, a head or the epilogue against its bound.
int CountSection(HTTPaccess_Parts* parts)
{
    return ++parts->section <= kHTTPaccessPartsSection;
}

// Takes the part first-last of a resource of contentTotal bytes as one asked for: it must begin
// where a range begins and end where one (the same or a later one) ends, covering only ranges no
// part before it named; the bytes between the ranges it spans are the server's coalescing and are
// skipped. Starts the part's data.
HTTPaccess_PartsResult ClaimPart(HTTPaccess_Parts* parts, int64_t first, int64_t last, int64_t contentTotal)
{
    if (parts->total >= 0 && contentTotal != parts->total) {
        return Fail(parts, HTTPaccess_PartsBadRange);
    }
    parts->total = contentTotal;
    int begin = -1;
    int end = -1;
    for (int i = 0; i < parts->count; ++i) {
        if (parts->ranges[i].first == first) {
            begin = i;
        }
        if (parts->ranges[i].last == last) {
            end = i;
        }
    }
    if (begin < 0 || end < begin) {
        return Fail(parts, HTTPaccess_PartsBadRange);
    }
    for (int i = begin; i <= end; ++i) {
        if (parts->claimed[i]) {
            return Fail(parts, HTTPaccess_PartsBadRange);
        }
    }
    for (int i = begin; i <= end; ++i) {
        parts->claimed[i] = 1;
    }
    parts->parts += 1;
    parts->partFirst = first;
    parts->partLast = last;
    parts->at = first;
    parts->rest = last - first + 1;
    parts->current = begin;
    parts->held = 0;
    parts->state = HTTPaccess_PartsData;
    return HTTPaccess_PartsMore;
}

// The LF of a preamble line: the first delimiter starts the first part's head.
HTTPaccess_PartsResult EndPreambleLine(HTTPaccess_Parts* parts)
{
    if (IsDelimiterLine(parts, "--")) {
        return Fail(parts, HTTPaccess_PartsNoParts);
    }
    if (IsDelimiterLine(parts, "")) {
        StartHead(parts);
        return HTTPaccess_PartsMore;
    }
    parts->lineLength = 0;
    return HTTPaccess_PartsMore;
}

// The LF of a line of a part's head: a Content-Range field is read, others are skipped, and the
// empty line claims the part.
HTTPaccess_PartsResult EndHeadLine(HTTPaccess_Parts* parts)
{
    int length = LineLength(parts);
    parts->lineLength = 0;
    if (length == 0) {
        if (parts->rangeFields != 1) {
            return Fail(parts, HTTPaccess_PartsBadRange);
        }
        return ClaimPart(parts, parts->partFirst, parts->partLast, parts->partTotal);
    }
    constexpr int kNameLength = sizeof kContentRange - 1;
    if (length < kNameLength || strncasecmp(parts->line, kContentRange, kNameLength) != 0) {
        return HTTPaccess_PartsMore;
    }
    const char* end = parts->line + length;
    const char* value = SkipBlanks(parts->line + kNameLength, end);
    int64_t first = 0;
    int64_t last = 0;
    int64_t total = 0;
    parts->rangeFields += 1;
    if (parts->rangeFields > 1 || !HTTPaccess_ParseContentRange(value, end, &first, &last, &total)) {
        return Fail(parts, HTTPaccess_PartsBadRange);
    }
    parts->partFirst = first;
    parts->partLast = last;
    parts->partTotal = total;
    return HTTPaccess_PartsMore;
}

// The LF behind a boundary: padding only starts the next part, "--" was taken before.
HTTPaccess_PartsResult EndBoundaryLine(HTTPaccess_Parts* parts)
{
    int length = LineLength(parts);
    if (!OnlyBlanks(parts->line, parts->line + length)) {
        return Fail(parts, HTTPaccess_PartsBadDelimiter);
    }
    StartHead(parts);
    return HTTPaccess_PartsMore;
}

// Hands on (or skips, between coalesced ranges) the length bytes at data as the part's next ones.
// Answers 0 when the callback refused a block.
int HandOn(HTTPaccess_Parts* parts, const char* data, int64_t length, HTTPaccess_RangeCallback callback,
           void* context)
{
    const char* p = data;
    const char* end = data + length;
    while (p < end && parts->at <= parts->partLast) {
        const HTTPaccess_ByteRange& range = parts->ranges[parts->current];
        int64_t available = end - p;
        if (parts->at < range.first) {
            int64_t gap = range.first - parts->at;
            int64_t skip = gap < available ? gap : available;
            p += skip;
            parts->at += skip;
            continue;
        }
        int64_t rest = range.last - parts->at + 1;
        int block = static_cast<int>(rest < available ? rest : available);
        if (callback(context, parts->current, parts->at - range.first, p, block) != 0) {
            return 0;
        }
        p += block;
        parts->at += block;
        if (parts->at > range.last) {
            parts->served += 1;
            parts->current += 1;
        }
    }
    return 1;
}

// How many bytes at p (at most length) match the delimiter from its start.
int DelimiterPrefix(const HTTPaccess_Parts* parts, const char* p, int64_t length)
{
    int n = 0;
    while (n < parts->delimiterLength && n < length && p[n] == parts->delimiter[n]) {
        ++n;
    }
    return n;
}

// Takes the part's data in [*p, end): every byte but those that may begin the delimiter goes on at
// once, in one block where it can. Answers HTTPaccess_PartsMore or the failure.
HTTPaccess_PartsResult TakeData(HTTPaccess_Parts* parts, const char** p, const char* end,
                                HTTPaccess_RangeCallback callback, void* context)
{
    // Single parts have no delimiter: their length is the framing's.
    if (parts->delimiterLength == 0) {
        int64_t available = end - *p;
        int64_t length = parts->rest < available ? parts->rest : available;
        if (!HandOn(parts, *p, length, callback, context)) {
            return Fail(parts, HTTPaccess_PartsRefused);
        }
        *p += length;
        parts->rest -= length;
        return HTTPaccess_PartsMore;
    }
    while (*p < end && parts->rest > 0) {
        if (parts->held > 0) {
            // Held bytes go on with the next byte, or on as data once it does not continue them.
            if (**p == parts->delimiter[parts->held]) {
                *p += 1;
                parts->rest -= 1;
                if (++parts->held == parts->delimiterLength) {
                    return Fail(parts, HTTPaccess_PartsBadDelimiter);
                }
                continue;
            }
            int held = parts->held;
            parts->held = 0;
            if (!HandOn(parts, parts->delimiter, held, callback, context)) {
                return Fail(parts, HTTPaccess_PartsRefused);
            }
            continue;
        }
        int64_t available = end - *p;
        int64_t window = parts->rest < available ? parts->rest : available;
        const char* windowEnd = *p + window;
        const char* scan = *p;
        int64_t take = window;
        int hold = 0;
        for (;;) {
            const char* cr =
                static_cast<const char*>(memchr(scan, '\r', static_cast<size_t>(windowEnd - scan)));
            if (cr == nullptr) {
                break;
            }
            int match = DelimiterPrefix(parts, cr, windowEnd - cr);
            if (match == parts->delimiterLength) {
                if (!HandOn(parts, *p, cr - *p, callback, context)) {
                    return Fail(parts, HTTPaccess_PartsRefused);
                }
                return Fail(parts, HTTPaccess_PartsBadDelimiter);
            }
            if (cr + match == windowEnd) {
                take = cr - *p;
                hold = match;
                break;
            }
            scan = cr + 1;
        }
        if (!HandOn(parts, *p, take, callback, context)) {
            return Fail(parts, HTTPaccess_PartsRefused);
        }
        *p = windowEnd;
        parts->rest -= window;
        parts->held = hold;
    }
    return HTTPaccess_PartsMore;
}

} // namespace

int HTTPaccess_ParseBoundary(const char* value, const char* end, char* out)
{
    constexpr size_t kTypeLength = sizeof kMultipartType - 1;
    constexpr size_t kNameLength = sizeof kBoundaryName - 1;
    const char* p = SkipBlanks(value, end);
    if (static_cast<size_t>(end - p) < kTypeLength || strncasecmp(p, kMultipartType, kTypeLength) != 0) {
        return 0;
    }
    p += kTypeLength;
    // Parameters: ';' name '=' (token or quoted string), blanks around the separators.
    for (;;) {
        p = SkipBlanks(p, end);
        while (p < end && *p == '\r') {
            ++p;
        }
        if (p >= end || *p != ';') {
            return 0;
        }
        p = SkipBlanks(p + 1, end);
        const char* name = p;
        while (p < end && IsTokenChar(*p)) {
            ++p;
        }
        size_t nameLength = static_cast<size_t>(p - name);
        if (nameLength == 0 || p >= end || *p != '=') {
            return 0;
        }
        ++p;
        char text[kHTTPaccessMaxBoundary + 1];
        int length = 0;
        int tooLong = 0;
        if (p < end && *p == '"') {
            for (++p; p < end && *p != '"'; ++p) {
                if (*p == '\\' && p + 1 < end) {
                    ++p;
                }
                if (length < kHTTPaccessMaxBoundary) {
                    text[length++] = *p;
                } else {
                    tooLong = 1;
                }
            }
            if (p >= end) {
                return 0;
            }
            ++p;
        } else {
            for (; p < end && IsTokenChar(*p); ++p) {
                if (length < kHTTPaccessMaxBoundary) {
                    text[length++] = *p;
                } else {
                    tooLong = 1;
                }
            }
        }
        if (nameLength != kNameLength || strncasecmp(name, kBoundaryName, kNameLength) != 0) {
            continue;
        }
        if (tooLong || length == 0 || text[length - 1] == ' ') {
            return 0;
        }
        for (int i = 0; i < length; ++i) {
            if (!IsBoundaryChar(text[i])) {
                return 0;
            }
        }
        memcpy(out, text, static_cast<size_t>(length));
        out[length] = '\0';
        return length;
    }
}

void HTTPaccess_PartsInit(HTTPaccess_Parts* parts, const HTTPaccess_ByteRange* ranges, int count,
                          int64_t total, const char* boundary)
{
    memset(parts, 0, sizeof *parts);
    parts->state = HTTPaccess_PartsPreamble;
    parts->failure = HTTPaccess_PartsMore;
    parts->ranges = ranges;
    parts->count = count;
    parts->total = total;
    size_t length = strlen(boundary);
    length = length < kHTTPaccessMaxBoundary ? length : kHTTPaccessMaxBoundary;
    memcpy(parts->boundary, boundary, length);
    parts->boundary[length] = '\0';
    parts->boundaryLength = static_cast<int>(length);
    if (length > 0) {
        memcpy(parts->delimiter, "\r\n--", 4);
        memcpy(parts->delimiter + 4, boundary, length);
        parts->delimiterLength = static_cast<int>(length) + 4;
    }
}

HTTPaccess_PartsResult HTTPaccess_PartsInitSingle(HTTPaccess_Parts* parts, const HTTPaccess_ByteRange* ranges,
                                                  int count, int64_t total, int64_t first, int64_t last,
                                                  int64_t contentTotal)
{
    HTTPaccess_PartsInit(parts, ranges, count, total, "");
    return ClaimPart(parts, first, last, contentTotal);
}

HTTPaccess_PartsResult HTTPaccess_PartsPush(HTTPaccess_Parts* parts, const char* data, int length,
                                            HTTPaccess_RangeCallback callback, void* context)
{
    const char* p = data;
    const char* end = data + (length > 0 ? length : 0);
    while (p < end) {
        if (parts->state == HTTPaccess_PartsFailed) {
            return parts->failure;
        }
        if (parts->state == HTTPaccess_PartsData) {
            HTTPaccess_PartsResult taken = TakeData(parts, &p, end, callback, context);
            if (taken != HTTPaccess_PartsMore) {
                return taken;
            }
            if (parts->rest == 0) {
                parts->state =
                    parts->delimiterLength > 0 ? HTTPaccess_PartsDelimiter : HTTPaccess_PartsSingleEnd;
                parts->matched = 0;
            }
            continue;
        }
        char c = *p++;
        HTTPaccess_PartsResult result = HTTPaccess_PartsMore;
        switch (parts->state) {
        case HTTPaccess_PartsPreamble:
        case HTTPaccess_PartsHead:
            if (!CountSection(parts)) {
                return Fail(parts, HTTPaccess_PartsLineTooLong);
            }
            if (c != '\n') {
                if (!AddToLine(parts, c)) {
                    return Fail(parts, HTTPaccess_PartsLineTooLong);
                }
                break;
            }
            result = parts->state == HTTPaccess_PartsPreamble ? EndPreambleLine(parts) : EndHeadLine(parts);
            break;
        case HTTPaccess_PartsDelimiter:
            // The delimiter, byte by byte; the data bytes held back are the part's once it is whole.
            if (c != parts->delimiter[parts->matched]) {
                return Fail(parts, HTTPaccess_PartsBadDelimiter);
            }
            if (++parts->matched < parts->delimiterLength) {
                break;
            }
            if (parts->held > 0 && !HandOn(parts, parts->delimiter, parts->held, callback, context)) {
                return Fail(parts, HTTPaccess_PartsRefused);
            }
            parts->held = 0;
            parts->state = HTTPaccess_PartsAfterBoundary;
            parts->lineLength = 0;
            break;
        case HTTPaccess_PartsAfterBoundary:
            if (c == '\n') {
                result = EndBoundaryLine(parts);
                break;
            }
            if (!AddToLine(parts, c)) {
                return Fail(parts, HTTPaccess_PartsBadDelimiter);
            }
            if (parts->lineLength == 2 && parts->line[0] == '-' && parts->line[1] == '-') {
                parts->state = HTTPaccess_PartsEpilogue;
                parts->section = 0;
            }
            break;
        case HTTPaccess_PartsEpilogue:
            if (!CountSection(parts)) {
                return Fail(parts, HTTPaccess_PartsTooLong);
            }
            break;
        case HTTPaccess_PartsSingleEnd:
            return Fail(parts, HTTPaccess_PartsTooLong);
        case HTTPaccess_PartsData:
        case HTTPaccess_PartsFailed:
            break;
        }
        if (result != HTTPaccess_PartsMore) {
            return result;
        }
    }
    return parts->state == HTTPaccess_PartsFailed ? parts->failure : HTTPaccess_PartsMore;
}

HTTPaccess_PartsResult HTTPaccess_PartsEnd(HTTPaccess_Parts* parts)
{
    switch (parts->state) {
    case HTTPaccess_PartsFailed:
        return parts->failure;
    case HTTPaccess_PartsEpilogue:
    case HTTPaccess_PartsSingleEnd:
        return HTTPaccess_PartsComplete;
    default:
        return Fail(parts, HTTPaccess_PartsTruncated);
    }
}
