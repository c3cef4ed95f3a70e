// One whole GET with its attempts: up to three as HTTP/1.1, then three as HTTP/1.0 for the rest of
// the run. Transient (class-3) failures of sending, the head and its interpretation are retried here;
// a failed body is handed back to the caller as class 3 because its receiver must start over.
#include "updater/http/HTTPaccess.h"
#include "updater/http/HTTPaccessConnPool.h"
#include "updater/http/HTTPaccessH2Stream.h"
#include "updater/http/HTTPaccessPipeline.h"
#include "updater/http/HTTPaccessReason.h"
#include "updater/http/HTTPaccessRequest.h"
#include "updater/http/HTTPaccessResponse.h"

#include <cstring>

namespace {

const char kRetrieveFailure[] = "E-5-HTTPaccess_Retrieve failure";
const char kRetriesUsedUp[] = "E-4-HTTPaccess_Retrieve failure after retries";
const char kStatusNot200[] = "E-1-HTTPaccess_Retrieve Status code is not 200";
const char kBodyFailed[] = "E-3-HTTPaccess_Retrieve error during ReadBody";
const char kContentCoded[] = "E-2-HTTPaccess_Retrieve Unsupported Content-Encoding";
const char kTooManyInterim[] = "E-3-HTTPaccess_ReadHead. Too many interim responses\n";

// Interim (1xx) answers skipped before a final one; a peer that sends more is not answering.
constexpr int kMaxInterimAnswers = 16;

// Attempts per protocol version before falling back (or giving up).
constexpr int kAttemptsPerVersion = 3;

// Streams a server may refuse before acting on them (a GOAWAY, REFUSED_STREAM) in one retrieval
// without costing an attempt: they are asked for again on another connection.
constexpr int kMaxRefusedStreams = 8;

// A final failure of sending or of the head is reported (133), with the reason its connection
// failed when one is known; the retrieval then answers kRetrieveFailure.
void ReportFinal(HTTPaccess* http, const char* error)
{
    Report_Write(http->reporter, ReportHttpFinal, {error});
    HTTPaccess_ReportReason(http);
}

// The note before another attempt (plain style): why the last one failed and which attempt of how many
// comes next, counted over both protocol versions.
void ReportRetry(HTTPaccess* http, const HTTPaccess_Request* request)
{
    int inAll = http->startedHttp11 ? 2 * kAttemptsPerVersion : kAttemptsPerVersion;
    int next = (http->startedHttp11 && !http->http11 ? kAttemptsPerVersion : 0) + http->attempt + 1;
    char why[kLastErrorTextSize];
    HTTPaccess_RetryReason(http, why, sizeof why);
    const char* reason = request->retryReason != nullptr ? request->retryReason : why;
    Report_Write(http->reporter, ReportRetryNote, {reason, next, inAll});
}

// Writes the request to the error stream as it is sent, with the credentials of an Authorization
// line replaced by a fixed mask that does not even tell their length.
void TraceRequest(Reporter* reporter, const char* request)
{
    static const char kAuthorization[] = "\nAuthorization: Basic ";
    static const char kMask[] = "********";
    const char* field = strstr(request, kAuthorization);
    if (field == nullptr) {
        Report_TraceBytes(reporter, request, strlen(request));
        return;
    }
    const char* credentials = field + sizeof kAuthorization - 1;
    const char* rest = credentials + strcspn(credentials, "\r\n");
    Report_TraceBytes(reporter, request, static_cast<size_t>(credentials - request));
    Report_TraceBytes(reporter, kMask, sizeof kMask - 1);
    Report_TraceBytes(reporter, rest, strlen(rest));
}

// Appends text to the open request head in buf; answers 0 when it does not fit.
int AppendToHead(HTTPaccess* http, const char* text)
{
    size_t used = strlen(http->conn.buf);
    size_t size = strlen(text);
    if (used + size >= static_cast<size_t>(http->conn.bufSize)) {
        return 0;
    }
    memcpy(http->conn.buf + used, text, size + 1);
    return 1;
}

// Reports a final answer other than 200 (101); the plain form carries its status line.
void ReportStatus(const HTTPaccess* http, const char* uri, int code, int headLength)
{
    const char* lf = static_cast<const char*>(memchr(http->conn.buf, '\n', static_cast<size_t>(headLength)));
    size_t lineLength =
        lf != nullptr ? static_cast<size_t>(lf - http->conn.buf) : static_cast<size_t>(headLength);
    Report_Write(http->reporter, ReportHttpStatus, {uri, code, ReportArg::Bytes(http->conn.buf, lineLength)});
}

// Reads the head of the final answer: interim answers (1xx) in front of it are dropped, their bytes
// and all. *code gets the final answer's status code.
const char* ReadFinalHead(HTTPaccess* http, int* headLength, int* code)
{
    for (int interim = 0;; ++interim) {
        const char* error = HTTPaccess_ReadHead(http, headLength);
        if (error != nullptr) {
            return error;
        }
        *code = HTTPaccess_StatusCode(http, *headLength);
        if (*code < 100 || *code > 199) {
            return nullptr;
        }
        if (interim >= kMaxInterimAnswers) {
            return kTooManyInterim;
        }
        HTTPaccess_DropHead(http, *headLength);
    }
}

// The body as it reaches the caller's callback, counted, and cut off before a block would take it
// beyond the expected length (expected < 0: any length).
struct CountedBody {
    HTTPaccess_BodyCallback callback;
    void* context;
    int64_t expected;
    int64_t received;
    bool overflowed; // the body grew beyond the expected length
};

int CountBlock(void* context, const char* data, int length)
{
    CountedBody* body = static_cast<CountedBody*>(context);
    if (body->expected >= 0 && length > body->expected - body->received) {
        body->overflowed = true;
        return -1;
    }
    body->received += length;
    return body->callback(body->context, data, length);
}

// Builds the whole request head for uri in buf: the request line and fields of HTTPaccess_GenRequest,
// the empty body's length for HTTP/1.1, and the empty line. Answers 0 when it does not fit.
int BuildRequest(HTTPaccess* http, const char* uri, const HTTPaccess_Request* request)
{
    return HTTPaccess_GenRequest(http, uri) == nullptr && HTTPaccess_GenRange(http, request) &&
           HTTPaccess_GenRevalidate(http, request) &&
           (!http->http11 || AppendToHead(http, "Content-Length: 0\r\n")) && AppendToHead(http, "\r\n");
}

// Whether the framing announced a body length other than the expected one (expected < 0: any).
int AnnouncesOtherLength(const HTTPaccess* http, int64_t expected)
{
    return expected >= 0 && http->response.bodyLength >= 0 && http->response.bodyLength != expected;
}

// The final answers that refuse a request for the rest of a body rather than the resource: the
// server cannot or will not serve ranges (or this range), and would serve the whole body.
const int kRangeRefusals[] = {403, 412, 416, 501};

bool RefusesRange(int code)
{
    for (int refusal : kRangeRefusals) {
        if (refusal == code) {
            return true;
        }
    }
    return false;
}

// Whether the request asked for the rest of the body only.
int AsksForRange(const HTTPaccess_Request* request)
{
    return request->rangeFrom > 0 && request->ifRange != nullptr &&
           request->rangeFrom < request->expectedLength;
}

} // namespace

const char* HTTPaccess_SendAndReadHead(HTTPaccess* http, int* headLength, int* code, bool* refused)
{
    *refused = false;
    HTTPaccess_H2Session* session = nullptr;
    bool opened = false;
    const char* error = HTTPaccess_H2Route(http, &session, &opened);
    if (error == nullptr && session != nullptr) {
        error = HTTPaccess_H2Request(http, session, headLength, code, refused);
        return error != nullptr ? error : HTTPaccess_ProcessHead(http, *headLength);
    }
    if (error == nullptr) {
        error = opened ? HTTPaccess_SendOnOpen(http, http->conn.buf)
                       : HTTPaccess_SendRequest(http, http->conn.buf);
    }
    if (error != nullptr) {
        return error;
    }
    http->conn.count = 0;
    error = ReadFinalHead(http, headLength, code);
    if (error != nullptr) {
        return error;
    }
    return HTTPaccess_ProcessHead(http, *headLength);
}

const char* HTTPaccess_Retrieve(HTTPaccess* http, const char* uri, HTTPaccess_BodyCallback callback,
                                void* context)
{
    return HTTPaccess_Get(http, uri, &kHTTPaccessPlainRequest, &http->response, callback, context);
}

// HTTPaccess_Get but for the end of a lane's turn on a shared connection.
static const char* Get(HTTPaccess* http, const char* uri, const HTTPaccess_Request* request,
                       HTTPaccess_Response* response, HTTPaccess_BodyCallback callback, void* context)
{
    int sheds = 0;
    int refusals = 0;
    for (;;) {
        response->rangeAnswer = HTTPaccess_RangeNotAsked;
        response->validator[0] = '\0';
        response->otherLength = false;
        if (http->attempt == 0) {
            http->startedHttp11 = http->http11;
        }
        // Another attempt starts on a new connection.
        if (http->attempt != 0) {
            HTTPaccess_PipelineDrop(http);
            HTTPaccess_CloseConn(http);
            if (http->attempt < kAttemptsPerVersion) {
                Report_Trace(http->reporter, 0, "Retry...\n");
            } else if (!http->http11) {
                // The last attempt's reason says why they all failed; a run that recovered says nothing.
                HTTPaccess_ReportReason(http);
                return kRetriesUsedUp;
            } else {
                http->attempt = 0;
                http->http11 = 0;
                Report_Trace(http->reporter, 0, "Retry as HTTP/1.0...\n");
            }
            ReportRetry(http, request);
        }
        http->attempt += 1;
        HTTPaccess_ClearReason();

        if (!BuildRequest(http, uri, request)) {
            Report_Write(http->reporter, ReportRequestTooLarge);
            return kRetrieveFailure;
        }
        TraceRequest(http->reporter, http->conn.buf);

        int headLength = 0;
        int code = 0;
        bool fresh = http->conn.sock == 0;
        bool refused = false;
        const char* error = HTTPaccess_SendAndReadHead(http, &headLength, &code, &refused);
        if (refused && ++refusals <= kMaxRefusedStreams) {
            HTTPaccess_CloseConn(http);
            http->attempt -= 1;
            continue;
        }
        // A request lost with a shared connection that another answer broke is asked again, and
        // the attempt does not count.
        if (HTTPaccess_ErrorClass(error) == 3 && HTTPaccess_PipelineLost(http)) {
            http->attempt -= 1;
            continue;
        }
        fresh = fresh && http->h2.stream == nullptr;
        if (http->lane.pipeline != nullptr) {
            fresh = http->lane.opened != 0;
        }
        // A shared connection is free for the others while a shed lane waits.
        bool shed =
            HTTPaccess_ErrorClass(error) == 3 && fresh && http->conn.count == 0 && http->shed != nullptr;
        if (shed) {
            HTTPaccess_PipelineDrop(http);
        }
        if (shed && http->shed->Wait(http->shed->context, ++sheds)) {
            HTTPaccess_CloseConn(http);
            http->attempt -= 1;
            continue;
        }
        if (HTTPaccess_ErrorClass(error) == 3) {
            continue;
        }
        if (error != nullptr) {
            ReportFinal(http, error);
            return kRetrieveFailure;
        }

        // The rest of the body, or the whole of it again.
        int64_t expected = request->expectedLength;
        response->bodyLength = http->response.bodyLength;
        HTTPaccess_ReadValidator(http, headLength, response);
        if (AsksForRange(request) && code == 206) {
            // The rest of another version of the resource would join the bytes of this one.
            if (!HTTPaccess_RangeMatches(http, request, headLength) ||
                !HTTPaccess_SameValidator(http, headLength, request->ifRange)) {
                response->rangeAnswer = HTTPaccess_RangeBroken;
                HTTPaccess_CloseConn(http);
                return kBodyFailed;
            }
            response->rangeAnswer = HTTPaccess_RangeGranted;
            expected -= request->rangeFrom;
        } else if (AsksForRange(request) && code == 200) {
            response->rangeAnswer = HTTPaccess_RangeIgnored;
        } else if (AsksForRange(request) && RefusesRange(code)) {
            Report_Trace(http->reporter, 1, "Range refused (%d): the whole body next\n", code);
            response->rangeAnswer = HTTPaccess_RangeBroken;
            HTTPaccess_CloseConn(http);
            return kBodyFailed;
        }
        if (code != 200 && response->rangeAnswer != HTTPaccess_RangeGranted) {
            ReportStatus(http, uri, code, headLength);
            HTTPaccess_CloseConn(http);
            return kStatusNot200;
        }
        if (HTTPaccess_HasContentCoding(http, headLength)) {
            HTTPaccess_CloseConn(http);
            ReportFinal(http, kContentCoded);
            return kRetrieveFailure;
        }
        // A body announced with another length than expected is not read at all; a granted range
        // longer than the rest is not what the server has, and asking for it again would only get
        // the same.
        if (AnnouncesOtherLength(http, expected)) {
            if (response->rangeAnswer == HTTPaccess_RangeGranted && http->response.bodyLength > expected) {
                response->rangeAnswer = HTTPaccess_RangeBroken;
            }
            response->otherLength = true;
            HTTPaccess_CloseConn(http);
            return kBodyFailed;
        }

        // The body begins behind the empty line; what arrived with the head moves to the front.
        HTTPaccess_DropHead(http, headLength);

        CountedBody body = {callback, context, expected, 0, false};
        http->bodyBlocks = request->bodyBlocks;
        const char* bodyError = http->h2.stream != nullptr ? HTTPaccess_H2ReadBody(http, CountBlock, &body)
                                                           : HTTPaccess_ReadBody(http, CountBlock, &body);
        http->bodyBlocks = nullptr;
        if (bodyError != nullptr || (body.expected >= 0 && body.received != body.expected)) {
            if (body.overflowed && response->rangeAnswer == HTTPaccess_RangeGranted) {
                response->rangeAnswer = HTTPaccess_RangeBroken;
            }
            // Longer than expected, or ended by its own framing short of it.
            response->otherLength = body.overflowed || bodyError == nullptr;
            HTTPaccess_CloseConn(http);
            return kBodyFailed;
        }
        HTTPaccess_H2Release(http);
        if (!http->conn.keepAlive) {
            HTTPaccess_CloseConn(http);
        }
        return nullptr;
    }
}

const char* HTTPaccess_Get(HTTPaccess* http, const char* uri, const HTTPaccess_Request* request,
                           HTTPaccess_Response* response, HTTPaccess_BodyCallback callback, void* context)
{
    const char* error = Get(http, uri, request, response, callback, context);
    HTTPaccess_PipelineFinish(http, error == nullptr);
    return error;
}
