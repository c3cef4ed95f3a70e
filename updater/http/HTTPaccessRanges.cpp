// One GET for a list of byte ranges (HTTPaccess_GetRanges): the Range field, the attempts up to the
// final head, what the status means, and the 206 body fed through the reader of its parts
// (HTTPaccessByteRanges.h) over whatever framing it came in.
#include "updater/http/HTTPaccess.h"
#include "updater/http/HTTPaccessByteRanges.h"
#include "updater/http/HTTPaccessConnPool.h"
#include "updater/http/HTTPaccessH2Stream.h"
#include "updater/http/HTTPaccessPipeline.h"
#include "updater/http/HTTPaccessRequest.h"
#include "updater/http/HTTPaccessResponse.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

const char kBadRanges[] = "E-1-HTTPaccess_GetRanges bad list of ranges";
const char kTooLarge[] = "E-1-HTTPaccess_GetRanges request does not fit the buffer";
const char kPartly[] = "E-3-HTTPaccess_GetRanges not every range was served";
const char kIgnored[] = "E-2-HTTPaccess_GetRanges Range ignored";
const char kUnsatisfiable[] = "E-2-HTTPaccess_GetRanges range not satisfiable";
const char kOtherStatus[] = "E-1-HTTPaccess_GetRanges status code is not 206";
const char kBroken[] = "E-2-HTTPaccess_GetRanges bad partial answer";
const char kBodyFailed[] = "E-3-HTTPaccess_GetRanges error during ReadBody";
const char kRefused[] = "E-2-HTTPaccess_GetRanges callback error";

constexpr int kAttempts = 3;
// Streams the server refused before acting on them, asked again without costing an attempt.
constexpr int kMaxRefusedStreams = 8;

// The decimal "first-last" of a range, with a ',' in front for all but the first.
int FormatRange(char* out, size_t size, const HTTPaccess_ByteRange& range, int index)
{
    return snprintf(out, size, "%s%" PRId64 "-%" PRId64, index > 0 ? "," : "", range.first, range.last);
}

// Whether the list is one request can ask for: ascending, disjoint, within the resource's length.
int IsSoundList(const HTTPaccess_ByteRange* ranges, int count, int64_t length)
{
    if (ranges == nullptr || count < 1 || count > kHTTPaccessMaxRanges) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        if (ranges[i].first < 0 || ranges[i].last < ranges[i].first ||
            (length >= 0 && ranges[i].last >= length) || (i > 0 && ranges[i].first <= ranges[i - 1].last)) {
            return 0;
        }
    }
    return 1;
}

// Appends text to the open request head in buf; answers 0 when it does not fit.
int Append(HTTPaccess* http, const char* text)
{
    size_t used = strlen(http->conn.buf);
    size_t size = strlen(text);
    if (used + size >= static_cast<size_t>(http->conn.bufSize)) {
        return 0;
    }
    memcpy(http->conn.buf + used, text, size + 1);
    return 1;
}

// The whole request head: the module's request line and fields, the Range field, If-Range when
// asked, the fields that ask caches to revalidate when the request says so, the empty body's
// length for HTTP/1.1 (as every GET of the module) and the empty line.
int BuildRequest(HTTPaccess* http, const char* uri, const HTTPaccess_Request* request,
                 const HTTPaccess_ByteRange* ranges, int count)
{
    if (HTTPaccess_GenRequest(http, uri) != nullptr || !Append(http, "Range: bytes=")) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        char text[48];
        FormatRange(text, sizeof text, ranges[i], i);
        if (!Append(http, text)) {
            return 0;
        }
    }
    if (!Append(http, "\r\n")) {
        return 0;
    }
    if (request->ifRange != nullptr &&
        !(Append(http, "If-Range: ") && Append(http, request->ifRange) && Append(http, "\r\n"))) {
        return 0;
    }
    return HTTPaccess_GenRevalidate(http, request) &&
           (!http->http11 || Append(http, "Content-Length: 0\r\n")) && Append(http, "\r\n");
}

// The body of a 206 as it reaches the reader of its parts.
struct PartsBody {
    HTTPaccess_Parts parts;
    HTTPaccess_RangeCallback callback;
    void* context;
};

int PushBlock(void* context, const char* data, int length)
{
    PartsBody* body = static_cast<PartsBody*>(context);
    return HTTPaccess_PartsPush(&body->parts, data, length, body->callback, body->context) ==
                   HTTPaccess_PartsMore
               ? 0
               : 1;
}

// Sets up the reader for the head of a 206: a multipart/byteranges body with its boundary and no
// Content-Range of its own, or one Content-Range and any other type. Answers 0 when the head is
// neither.
int StartParts(const HTTPaccess* http, int headLength, const HTTPaccess_Request* request,
               const HTTPaccess_ByteRange* ranges, int count, HTTPaccess_Parts* parts)
{
    const char* value = nullptr;
    const char* end = nullptr;
    int rangeFields = HTTPaccess_FindField(http, headLength, "Content-Range:", &value, &end);
    const char* type = nullptr;
    const char* typeEnd = nullptr;
    int types = HTTPaccess_FindField(http, headLength, "Content-Type:", &type, &typeEnd);
    char boundary[kHTTPaccessMaxBoundary + 1];
    if (types == 1 && HTTPaccess_ParseBoundary(type, typeEnd, boundary) > 0) {
        if (rangeFields != 0) {
            return 0;
        }
        HTTPaccess_PartsInit(parts, ranges, count, request->expectedLength, boundary);
        return 1;
    }
    int64_t first = 0;
    int64_t last = 0;
    int64_t total = 0;
    if (rangeFields != 1 || !HTTPaccess_ParseContentRange(value, end, &first, &last, &total)) {
        return 0;
    }
    return HTTPaccess_PartsInitSingle(parts, ranges, count, request->expectedLength, first, last, total) ==
           HTTPaccess_PartsMore;
}

// Ends an answer: sets what it did, closes the connection unless the answer was whole and the
// connection may serve on, and answers error.
const char* Finish(HTTPaccess* http, HTTPaccess_RangesResult* result, HTTPaccess_RangesAnswer answer,
                   const char* error)
{
    result->answer = answer;
    bool whole = answer == HTTPaccess_RangesServed || answer == HTTPaccess_RangesPartly;
    if (whole && http->h2.stream != nullptr) {
        // The stream is done; its connection serves the other lanes on.
        HTTPaccess_H2Release(http);
    } else if (!whole || !http->conn.keepAlive || http->response.bodyLength == kHTTPaccessUntilClose) {
        HTTPaccess_CloseConn(http);
    }
    // A lane of a shared connection ends its turn.
    HTTPaccess_PipelineFinish(http, whole);
    Report_Trace(http->reporter, 1, "Ranges: status %d, %d served\n", result->status, result->served);
    return error;
}

// The answer of each final status other than 206.
HTTPaccess_RangesAnswer StatusAnswer(int code, const char** error)
{
    if (code == 200) {
        *error = kIgnored;
        return HTTPaccess_RangesIgnored;
    }
    if (code == 416) {
        *error = kUnsatisfiable;
        return HTTPaccess_RangesUnsatisfiable;
    }
    *error = kOtherStatus;
    return HTTPaccess_RangesOtherStatus;
}

} // namespace

int HTTPaccess_RangesPerRequest(const HTTPaccess_ByteRange* ranges, int count)
{
    int field = static_cast<int>(sizeof "bytes=" - 1);
    int fit = 0;
    while (fit < count && fit < kHTTPaccessMaxRanges) {
        char text[48];
        field += FormatRange(text, sizeof text, ranges[fit], fit);
        if (field > kHTTPaccessMaxRangeField && fit > 0) {
            break;
        }
        ++fit;
    }
    return fit;
}

const char* HTTPaccess_GetRanges(HTTPaccess* http, const char* uri, const HTTPaccess_Request* request,
                                 const HTTPaccess_ByteRange* ranges, int count,
                                 HTTPaccess_RangeCallback callback, void* context,
                                 HTTPaccess_RangesResult* result)
{
    *result = {HTTPaccess_RangesFailed, 0, 0};
    if (!IsSoundList(ranges, count, request->expectedLength) || request->rangeFrom != 0 ||
        HTTPaccess_RangesPerRequest(ranges, count) != count) {
        return kBadRanges;
    }
    int headLength = 0;
    int code = 0;
    int refusals = 0;
    for (int attempt = 1;; ++attempt) {
        if (attempt > 1) {
            HTTPaccess_PipelineDrop(http);
            HTTPaccess_CloseConn(http);
            Report_Trace(http->reporter, 0, "Retry...\n");
        }
        if (!BuildRequest(http, uri, request, ranges, count)) {
            return Finish(http, result, HTTPaccess_RangesFailed, kTooLarge);
        }
        bool refused = false;
        const char* error = HTTPaccess_SendAndReadHead(http, &headLength, &code, &refused);
        if (refused && ++refusals <= kMaxRefusedStreams) {
            // Refused before the server acted on it: asked again on another connection, as a GET is.
            HTTPaccess_CloseConn(http);
            attempt -= 1;
            continue;
        }
        if (error == nullptr) {
            break;
        }
        if (HTTPaccess_ErrorClass(error) != 3 || attempt >= kAttempts) {
            return Finish(http, result, HTTPaccess_RangesFailed, error);
        }
    }
    result->status = code;
    if (code != 206) {
        const char* error = nullptr;
        HTTPaccess_RangesAnswer answer = StatusAnswer(code, &error);
        return Finish(http, result, answer, error);
    }
    // A part of another version, or of a coded body, is not the bytes asked for.
    PartsBody body;
    body.callback = callback;
    body.context = context;
    if (HTTPaccess_HasContentCoding(http, headLength) ||
        (request->ifRange != nullptr && !HTTPaccess_SameValidator(http, headLength, request->ifRange)) ||
        !StartParts(http, headLength, request, ranges, count, &body.parts)) {
        return Finish(http, result, HTTPaccess_RangesBroken, kBroken);
    }
    HTTPaccess_DropHead(http, headLength);
    const char* bodyError = http->h2.stream != nullptr ? HTTPaccess_H2ReadBody(http, PushBlock, &body)
                                                       : HTTPaccess_ReadBody(http, PushBlock, &body);
    HTTPaccess_PartsResult end = bodyError == nullptr ? HTTPaccess_PartsEnd(&body.parts)
                                 : body.parts.state == HTTPaccess_PartsFailed ? body.parts.failure
                                                                              : HTTPaccess_PartsMore;
    result->served = body.parts.served;
    if (end == HTTPaccess_PartsRefused) {
        return Finish(http, result, HTTPaccess_RangesFailed, kRefused);
    }
    if (end == HTTPaccess_PartsMore) {
        return Finish(http, result, HTTPaccess_RangesFailed, kBodyFailed);
    }
    if (end != HTTPaccess_PartsComplete) {
        return Finish(http, result, HTTPaccess_RangesBroken, kBroken);
    }
    if (body.parts.served < count) {
        return Finish(http, result, HTTPaccess_RangesPartly, kPartly);
    }
    return Finish(http, result, HTTPaccess_RangesServed, nullptr);
}
