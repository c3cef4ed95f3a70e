// The CONNECT tunnel through a proxy (see HTTPaccessTunnel.h): the request in authority form and the
// proxy's answer head, read without taking a byte of the tunnel's own traffic.
#include "updater/http/HTTPaccessTunnel.h"

#include "updater/http/HTTPaccessTransport.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

const char kSendFailed[] = "E-2-HTTPaccess_OpenConn: could not send CONNECT to the proxy";
const char kNoAnswer[] = "E-2-HTTPaccess_OpenConn: no answer from the proxy to CONNECT";
const char kNotHttp[] = "E-2-HTTPaccess_OpenConn: proxy answer to CONNECT is not HTTP";
const char kTooLong[] = "E-2-HTTPaccess_OpenConn: proxy answer to CONNECT too long";
const char kRefused[] = "E-2-HTTPaccess_OpenConn: proxy refused the tunnel";
const char kHostTooLong[] = "E-1-HTTPaccess_OpenConn: host name too long for CONNECT";

// A DNS name has at most 253 characters; the bound keeps the request in a small buffer.
constexpr size_t kMaxHost = 255;
// The proxy's answer head may be as long as a response head of the updater's buffer.
constexpr int kMaxAnswer = 8192;

// Whether the head read so far ends with its empty line: an LF followed by CR LF or by LF.
bool HeadComplete(const char* head, int length)
{
    if (length >= 2 && head[length - 1] == '\n' && head[length - 2] == '\n') {
        return true;
    }
    return length >= 3 && head[length - 1] == '\n' && head[length - 2] == '\r' && head[length - 3] == '\n';
}

// The status code of an answer head: the decimal number behind the first word and its blanks and
// tabs; -1 when there are no digits.
int AnswerStatus(const char* head, int length)
{
    const char* p = head;
    const char* end = head + length;
    while (p<end&& static_cast<unsigned char>(*p)> ' ') {
        ++p;
    }
    while (p < end && (*p == ' ' || *p == '\t')) {
        ++p;
    }
    int code = 0;
    int digits = 0;
    for (; p < end && *p >= '0' && *p <= '9' && digits < 9; ++p, ++digits) {
        code = code * 10 + (*p - '0');
    }
    return digits > 0 ? code : -1;
}

// Reads the answer head into head (room for kMaxAnswer bytes), one byte per receive, up to and
// including its empty line. Answers its length, or -1 with *error set.
int ReadAnswer(HTTPaccess* http, char* head, const char** error)
{
    const HTTPaccess_Transport* transport = HTTPaccess_RawTransport(http);
    int length = 0;
    while (!HeadComplete(head, length)) {
        if (length >= kMaxAnswer) {
            *error = kTooLong;
            return -1;
        }
        int received = transport->Receive(transport->context, http->conn.sock, head + length, 1);
        if (received != 1) {
            *error = kNoAnswer;
            return -1;
        }
        length += 1;
    }
    return length;
}

} // namespace

const char* HTTPaccess_OpenTunnel(HTTPaccess* http)
{
    size_t hostLength = strlen(http->target.host);
    if (hostLength > kMaxHost) {
        return kHostTooLong;
    }
    char request[2 * kMaxHost + 64];
    int length = snprintf(request, sizeof request, "CONNECT %s:%d HTTP/1.1\r\nHost: %s:%d\r\n\r\n",
                          http->target.host, http->target.port, http->target.host, http->target.port);
    Report_Trace(http->reporter, 1, "%s", request);
    const HTTPaccess_Transport* transport = HTTPaccess_RawTransport(http);
    if (transport->Send(transport->context, http->conn.sock, request, length) != length) {
        return kSendFailed;
    }
    char head[kMaxAnswer];
    const char* error = nullptr;
    int headLength = ReadAnswer(http, head, &error);
    if (headLength < 0) {
        return error;
    }
    if (headLength < 7 || strncasecmp(head, "HTTP/1.", 7) != 0) {
        return kNotHttp;
    }
    int code = AnswerStatus(head, headLength);
    if (code < 0) {
        return kNotHttp;
    }
    if (code < 200 || code > 299) {
        char reason[32];
        snprintf(reason, sizeof reason, "CONNECT status %d", code);
        return HTTPaccess_DetailedError(kRefused, reason);
    }
    return nullptr;
}
