// The request layer of the HTTP module: the GET request head with Basic authorization, for the rest
// of a body its range, the fields that make caches revalidate, and sending it over the connection,
// which it opens when needed.
#include "updater/http/HTTPaccessRequest.h"
#include "updater/http/HTTPaccess.h"
#include "updater/http/HTTPaccessConn.h"
#include "updater/http/HTTPaccessPipeline.h"

#include <cstdio>
#include <cstring>

namespace {

const char kBufferTooSmall[] = "E-1-HTTPaccess_GenRequest buffer too small";
const char kRequestTooLarge[] = "E-2-Request too large for buffer";
const char kCouldNotOpen[] = "E-1-HTTPaccess_SendRequest: Could not open connection";
const char kWriteError11[] = "E-3-HTTPaccess_SendRequest. HTTP/1.1 write error";
const char kWriteError10[] = "E-2-HTTPaccess_SendRequest: Could not write socket";
// A peer that goes silent is a transient failure of the attempt, whatever step it stalled.
const char kOpenTimedOut[] = "E-3-HTTPaccess_SendRequest: connection timed out";
const char kWriteTimedOut[] = "E-3-HTTPaccess_SendRequest: write timed out";

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends text to the request being built at buf[*length], keeping a terminator behind it. Answers 0
// (and appends nothing) when it does not fit.
int Append(HTTPaccess* http, int* length, const char* text)
{
    size_t size = strlen(text);
    if (size >= static_cast<size_t>(http->conn.bufSize - *length)) {
        return 0;
    }
    memcpy(http->conn.buf + *length, text, size + 1);
    *length += static_cast<int>(size);
    return 1;
}

// Base64 of user ':' password at buf[*length], with the '=' filling of the last group. The caller
// has checked the room: 4 characters per 3 bytes plus one group.
void AppendCredentials(HTTPaccess* http, int* length)
{
    char* out = http->conn.buf + *length;
    uint32_t accumulator = 1;
    const char* parts[3] = {http->target.user, ":",
                            http->target.password != nullptr ? http->target.password : ""};
    for (const char* part : parts) {
        for (const char* p = part; *p != '\0'; ++p) {
            out += HTTPaccess_Base64Byte(out, &accumulator, static_cast<unsigned char>(*p));
        }
    }
    if (accumulator >= (1u << 16)) {
        HTTPaccess_Base64Byte(out, &accumulator, 0);
        out[3] = '=';
        out += 4;
    } else if (accumulator >= (1u << 8)) {
        HTTPaccess_Base64Byte(out, &accumulator, 0);
        HTTPaccess_Base64Byte(out, &accumulator, 0);
        out[2] = '=';
        out[3] = '=';
        out += 4;
    }
    *out = '\0';
    *length = static_cast<int>(out - http->conn.buf);
}

// The port is written behind the host name only when it is not the scheme's default.
int IsDefaultPort(const HTTPaccess* http)
{
    return http->target.port == (http->target.secure ? 443 : 80);
}

// Appends the origin's authority: the host, and ":port" for a port other than the default.
int AppendAuthority(HTTPaccess* http, int* length)
{
    if (!Append(http, length, http->target.host)) {
        return 0;
    }
    if (IsDefaultPort(http)) {
        return 1;
    }
    char port[16];
    snprintf(port, sizeof port, ":%d", http->target.port);
    return Append(http, length, port);
}

} // namespace

const char* HTTPaccess_GenRequest(HTTPaccess* http, const char* uri)
{
    size_t names = strlen(http->target.host) +
                   (http->target.user != nullptr ? strlen(http->target.user) : 0) +
                   (http->target.password != nullptr ? strlen(http->target.password) : 0);
    if (http->conn.bufSize < 0 || strlen(uri) + 2 * names + 100 > static_cast<size_t>(http->conn.bufSize)) {
        return kBufferTooSmall;
    }
    const char* slash = uri[0] == '/' ? "" : "/";
    int length = 0;
    http->conn.buf[0] = '\0';
    int fits = 1;
    if (http->target.proxyHost != nullptr && !http->target.secure) {
        fits = Append(http, &length, "GET http://") && AppendAuthority(http, &length);
    } else {
        fits = Append(http, &length, "GET ");
    }
    fits = fits && Append(http, &length, slash) && Append(http, &length, uri);
    fits = fits && Append(http, &length, http->http11 ? " HTTP/1.1\r\nHost: " : " HTTP/1.0\r\nHost: ") &&
           AppendAuthority(http, &length) && Append(http, &length, "\r\n");
    if (!fits) {
        return kBufferTooSmall;
    }
    if (http->target.user == nullptr) {
        return nullptr;
    }
    if (!Append(http, &length, "Authorization: Basic ")) {
        return kRequestTooLarge;
    }
    size_t credentials =
        strlen(http->target.user) + (http->target.password != nullptr ? strlen(http->target.password) : 0);
    long room = static_cast<long>(http->conn.bufSize) - length - 128;
    if (room < 0 || static_cast<size_t>(room) < 2 * credentials) {
        return kRequestTooLarge;
    }
    AppendCredentials(http, &length);
    Append(http, &length, "\r\n");
    return nullptr;
}

int HTTPaccess_GenRange(HTTPaccess* http, const HTTPaccess_Request* request)
{
    if (request->rangeFrom <= 0 || request->ifRange == nullptr ||
        request->rangeFrom >= request->expectedLength) {
        return 1;
    }
    int length = static_cast<int>(strlen(http->conn.buf));
    char range[48];
    snprintf(range, sizeof range, "Range: bytes=%lld-\r\n", static_cast<long long>(request->rangeFrom));
    return Append(http, &length, range) && Append(http, &length, "If-Range: ") &&
           Append(http, &length, request->ifRange) && Append(http, &length, "\r\n");
}

int HTTPaccess_GenRevalidate(HTTPaccess* http, const HTTPaccess_Request* request)
{
    if (!request->revalidate) {
        return 1;
    }
    int length = static_cast<int>(strlen(http->conn.buf));
    return Append(http, &length, "Cache-Control: no-cache\r\nPragma: no-cache\r\n");
}

namespace {

// The answer of a send whose connection could not be opened (error from HTTPaccess_OpenConn), reported.
const char* OpenFailed(HTTPaccess* http, const char* error)
{
    Report_Write(http->reporter, ReportOpenFailed, {error});
    HTTPaccess_OpenFailure step = HTTPaccess_OpenFailureStep(error);
    // A connect, tunnel or handshake that stalled is tried again like any silent peer.
    if (step != HTTPaccess_OpenBeforeConnect && HTTPaccess_ConnTimedOut(http)) {
        return kOpenTimedOut;
    }
    // A tunnel or TLS failure keeps its own text: the report must say why the server was refused.
    return step != HTTPaccess_OpenSecure ? kCouldNotOpen : error;
}

// The answer of a send that did not write the whole request.
const char* WriteFailed(HTTPaccess* http)
{
    if (http->http11) {
        return kWriteError11;
    }
    return HTTPaccess_ConnTimedOut(http) ? kWriteTimedOut : kWriteError10;
}

// A lane's request, on the connection it shares, in its turn.
const char* SendInTurn(HTTPaccess* http, const char* request)
{
    int sent = 0;
    const char* error = HTTPaccess_PipelineSend(http, request, static_cast<int>(strlen(request)), &sent);
    if (error != nullptr) {
        return OpenFailed(http, error);
    }
    return sent ? nullptr : WriteFailed(http);
}

} // namespace

const char* HTTPaccess_SendRequest(HTTPaccess* http, const char* request)
{
    if (http->lane.pipeline != nullptr) {
        return SendInTurn(http, request);
    }
    const char* error = HTTPaccess_OpenForRequest(http);
    return error != nullptr ? error : HTTPaccess_SendOnOpen(http, request);
}

const char* HTTPaccess_OpenForRequest(HTTPaccess* http)
{
    const char* error = HTTPaccess_OpenConn(http);
    return error != nullptr ? OpenFailed(http, error) : nullptr;
}

const char* HTTPaccess_SendOnOpen(HTTPaccess* http, const char* request)
{
    int length = static_cast<int>(strlen(request));
    return HTTPaccess_ConnSend(http, request, length) != length ? WriteFailed(http) : nullptr;
}

int HTTPaccess_Base64Byte(char* out, uint32_t* accumulator, int byte)
{
    *accumulator = (*accumulator << 8) | static_cast<uint32_t>(byte & 0xff);
    if (*accumulator < (1u << 24)) {
        return 0;
    }
    uint32_t bits = *accumulator;
    out[0] = kBase64Alphabet[(bits >> 18) & 63];
    out[1] = kBase64Alphabet[(bits >> 12) & 63];
    out[2] = kBase64Alphabet[(bits >> 6) & 63];
    out[3] = kBase64Alphabet[bits & 63];
    *accumulator = 1;
    return 4;
}
