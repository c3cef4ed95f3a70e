// One whole GET with its attempts: up to three as HTTP/1.1, then three as HTTP/1.0 for the rest of
// the run. Transient (class-3) failures of sending, the head and its interpretation are retried here;
// a failed body is handed back to the caller as class 3 because its receiver must start over.
#include "updater/http/HTTPaccess.h"
#include "updater/http/HTTPaccessResponse.h"
#include "updater/http/HTTPaccessTransport.h"

#include <cstdio>
#include <cstdlib>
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

// A request that does not fit the buffer cannot be sent at all: the run ends here.
[[noreturn]] void RequestDoesNotFit()
{
    if (g_httpStatusLines) {
        fputs("[f] 100 {Could not format request into buffer}\n", stdout);
    } else {
        fputs("Terminated. Could not format request into buffer\n", stderr);
    }
    fflush(stdout);
    exit(-1);
}

// Reports a final error of sending or of the head (status 133).
void ReportFinal(const char* error)
{
    if (g_httpStatusLines) {
        HTTPaccess_WriteStatusLine(133, error);
    } else {
        fprintf(stderr, "%s\n", error);
    }
}

// Writes the request to the error stream as it is sent, with the credentials of an Authorization
// line replaced by a fixed mask that does not even tell their length.
void TraceRequest(const char* request)
{
    static const char kAuthorization[] = "\nAuthorization: Basic ";
    const char* field = strstr(request, kAuthorization);
    if (field == nullptr) {
        fputs(request, stderr);
        return;
    }
    const char* credentials = field + sizeof kAuthorization - 1;
    fwrite(request, 1, static_cast<size_t>(credentials - request), stderr);
    fputs("********", stderr);
    fputs(credentials + strcspn(credentials, "\r\n"), stderr);
}

// Appends text to the open request head in buf; answers 0 when it does not fit.
int AppendToHead(HTTPaccess* http, const char* text)
{
    size_t used = strlen(http->buf);
    size_t size = strlen(text);
    if (used + size >= static_cast<size_t>(http->bufSize)) {
        return 0;
    }
    memcpy(http->buf + used, text, size + 1);
    return 1;
}

// The status code: the decimal number behind the first word of the status line and the blanks and
// tabs after it. Stays within the head.
int StatusCode(const HTTPaccess* http, int headLength)
{
    const char* p = http->buf;
    const char* end = http->buf + headLength;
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

void ReportStatus(const HTTPaccess* http, const char* uri, int code, int headLength)
{
    if (g_httpStatusLines) {
        printf("[s] 101 {HTTP status not OK} %s %d\n", uri, code);
        return;
    }
    const char* lf = static_cast<const char*>(memchr(http->buf, '\n', static_cast<size_t>(headLength)));
    size_t lineLength = lf != nullptr ? static_cast<size_t>(lf - http->buf) : static_cast<size_t>(headLength);
    printf("Error: %s HTTP status %d", uri, code);
    fwrite(http->buf, 1, lineLength, stdout);
    fputs("\n", stdout);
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
        *code = StatusCode(http, *headLength);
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
};

int CountBlock(void* context, const char* data, int length)
{
    CountedBody* body = static_cast<CountedBody*>(context);
    if (body->expected >= 0 && length > body->expected - body->received) {
        return -1;
    }
    body->received += length;
    return body->callback(body->context, data, length);
}

// Whether the framing announced a body length other than the expected one.
int AnnouncesOtherLength(const HTTPaccess* http)
{
    return http->expectedLength >= 0 && http->bodyLength >= 0 && http->bodyLength != http->expectedLength;
}

} // namespace

const char* HTTPaccess_Retrieve(HTTPaccess* http, const char* uri, HTTPaccess_BodyCallback callback,
                                void* context)
{
    for (;;) {
        // Another attempt starts on a new connection.
        if (http->attempt != 0) {
            HTTPaccess_CloseConn(http);
            if (http->attempt < kAttemptsPerVersion) {
                if (g_httpVerbose) {
                    fputs("Retry...\n", stdout);
                }
            } else if (!http->http11) {
                return kRetriesUsedUp;
            } else {
                http->attempt = 0;
                http->http11 = 0;
                if (g_httpVerbose) {
                    fputs("Retry as HTTP/1.0...\n", stdout);
                }
            }
        }
        http->attempt += 1;

        if (HTTPaccess_GenRequest(http, uri) != nullptr) {
            RequestDoesNotFit();
        }
        if (http->http11 && !AppendToHead(http, "Content-Length: 0\r\n")) {
            RequestDoesNotFit();
        }
        if (!AppendToHead(http, "\r\n")) {
            RequestDoesNotFit();
        }
        if (g_httpVerbose) {
            TraceRequest(http->buf);
        }

        const char* error = HTTPaccess_SendRequest(http, http->buf);
        if (HTTPaccess_ErrorClass(error) == 3) {
            continue;
        }
        if (error != nullptr) {
            ReportFinal(error);
            return kRetrieveFailure;
        }

        http->count = 0;
        int headLength = 0;
        int code = 0;
        error = ReadFinalHead(http, &headLength, &code);
        if (HTTPaccess_ErrorClass(error) == 3) {
            continue;
        }
        if (error != nullptr) {
            ReportFinal(error);
            return kRetrieveFailure;
        }
        error = HTTPaccess_ProcessHead(http, headLength);
        if (HTTPaccess_ErrorClass(error) == 3) {
            continue;
        }
        if (error != nullptr) {
            ReportFinal(error);
            return kRetrieveFailure;
        }

        if (code != 200) {
            ReportStatus(http, uri, code, headLength);
            HTTPaccess_CloseConn(http);
            return kStatusNot200;
        }
        if (HTTPaccess_HasContentCoding(http, headLength)) {
            HTTPaccess_CloseConn(http);
            ReportFinal(kContentCoded);
            return kRetrieveFailure;
        }
        // A body announced with another length than expected is not read at all.
        if (AnnouncesOtherLength(http)) {
            HTTPaccess_CloseConn(http);
            return kBodyFailed;
        }

        // The body begins behind the empty line; what arrived with the head moves to the front.
        HTTPaccess_DropHead(http, headLength);

        CountedBody body = {callback, context, http->expectedLength, 0};
        if (HTTPaccess_ReadBody(http, CountBlock, &body) != nullptr ||
            (body.expected >= 0 && body.received != body.expected)) {
            HTTPaccess_CloseConn(http);
            return kBodyFailed;
        }
        if (!http->keepAlive) {
            HTTPaccess_CloseConn(http);
        }
        return nullptr;
    }
}
