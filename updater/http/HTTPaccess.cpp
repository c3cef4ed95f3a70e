// The request side of the HTTP module: the record's set-up, URL and proxy parsing, the connection
// with its cached address (and, for https, its tunnel and TLS session), the request head with Basic
// authorization, and sending.
#include "updater/http/HTTPaccess.h"
#include "updater/http/HTTPaccessInternal.h"
#include "updater/http/HTTPaccessTls.h"
#include "updater/http/HTTPaccessTunnel.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

int g_httpVerbose = 0;
int g_httpStatusLines = 0;

namespace {

const char kInvalidUrl[] = "E-1-Invalid URL syntax";
const char kCouldNotResolve[] = "E-3-HTTPaccess_OpenConn: could not resolve name";
const char kNoSocket[] = "E-1-HTTPaccess_OpenConn: could not get socket";
const char kCouldNotConnect[] = "E-2-HTTPaccess_OpenConn: could not connect";
const char kBufferTooSmall[] = "E-1-HTTPaccess_GenRequest buffer too small";
const char kRequestTooLarge[] = "E-2-Request too large for buffer";
const char kCouldNotOpen[] = "E-1-HTTPaccess_SendRequest: Could not open connection";
const char kWriteError11[] = "E-3-HTTPaccess_SendRequest. HTTP/1.1 write error";
const char kWriteError10[] = "E-2-HTTPaccess_SendRequest: Could not write socket";
// A peer that goes silent is a transient failure of the attempt, whatever step it stalled.
const char kOpenTimedOut[] = "E-3-HTTPaccess_SendRequest: connection timed out";
const char kWriteTimedOut[] = "E-3-HTTPaccess_SendRequest: write timed out";

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reads a port: the leading decimal digits of text (0 when there are none). Answers 0 when the
// number does not fit a TCP port, so that a typing error cannot quietly select another port.
int ParsePort(const char* text, int* port)
{
    long value = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > 65535) {
            return 0;
        }
    }
    *port = static_cast<int>(value);
    return 1;
}

int SendPlain(void*, SOCKET sock, const char* data, int length)
{
    return Socket_Send(sock, data, length);
}

int ReceivePlain(void*, SOCKET sock, char* data, int length)
{
    return Socket_Recv(sock, data, length);
}

const HTTPaccess_Transport kPlainTransport = {SendPlain, ReceivePlain, nullptr};

// The secure part of a new connection: the tunnel through a proxy, then the TLS session.
const char* StartSecure(HTTPaccess* http)
{
    if (http->proxyHost != nullptr) {
        const char* error = HTTPaccess_OpenTunnel(http);
        if (error != nullptr) {
            return error;
        }
    }
    return HTTPaccess_TlsStart(http);
}

// Whether the last call of the socket layer under the record ran out of its time-out. A test's own
// transport has no time-out of the layer's.
int SocketTimedOut(const HTTPaccess* http)
{
    return http->transport == nullptr && Socket_TimedOut();
}

// Whether an open failure came before any connect was tried (resolving the name or making the
// socket): the layer's time-out flag then still tells of an earlier call and says nothing of it.
int FailedBeforeConnect(const char* error)
{
    return error == kCouldNotResolve || error == kNoSocket;
}

// The failures of resolving, the socket and the connect, which the send step reports as one text.
int IsPlainOpenFailure(const char* error)
{
    return FailedBeforeConnect(error) || error == kCouldNotConnect;
}

// Appends text to the request being built at buf[*length], keeping a terminator behind it. Answers 0
// (and appends nothing) when it does not fit.
int Append(HTTPaccess* http, int* length, const char* text)
{
    size_t size = strlen(text);
    if (size >= static_cast<size_t>(http->bufSize - *length)) {
        return 0;
    }
    memcpy(http->buf + *length, text, size + 1);
    *length += static_cast<int>(size);
    return 1;
}

// Base64 of user ':' password at buf[*length], with the '=' filling of the last group. The caller
// has checked the room: 4 characters per 3 bytes plus one group.
void AppendCredentials(HTTPaccess* http, int* length)
{
    char* out = http->buf + *length;
    uint32_t accumulator = 1;
    const char* parts[3] = {http->user, ":", http->password != nullptr ? http->password : ""};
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
    *length = static_cast<int>(out - http->buf);
}

// The port is written behind the host name only when it is not the scheme's default.
int IsDefaultPort(const HTTPaccess* http)
{
    return http->port == (http->secure ? 443 : 80);
}

// Appends the origin's authority: the host, and ":port" for a port other than the default.
int AppendAuthority(HTTPaccess* http, int* length)
{
    if (!Append(http, length, http->host)) {
        return 0;
    }
    if (IsDefaultPort(http)) {
        return 1;
    }
    char port[16];
    snprintf(port, sizeof port, ":%d", http->port);
    return Append(http, length, port);
}

} // namespace

void HTTPaccess_Init(HTTPaccess* http, char* buffer, int size)
{
    memset(http, 0, sizeof *http);
    http->buf = buffer;
    http->bufSize = size;
    http->http11 = 1;
    http->port = 80;
    http->expectedLength = -1;
}

void HTTPaccess_SetReporting(int verbose, int statusLines)
{
    g_httpVerbose = verbose;
    g_httpStatusLines = statusLines;
}

const char* HTTPaccess_SetURL(HTTPaccess* http, char* url, char* proxy, char** uriPath)
{
    int secure = 0;
    int port = 80;
    char* host = nullptr;
    if (strncasecmp(url, "http://", 7) == 0) {
        host = url + 7;
    } else if (strncasecmp(url, "https://", 8) == 0) {
        host = url + 8;
        secure = 1;
        port = 443;
    } else {
        return kInvalidUrl;
    }
    char* slash = strchr(host, '/');
    if (slash == nullptr) {
        return kInvalidUrl;
    }
    // User information in front of the host would be taken for the host and port, and would carry a
    // password in the URL: refused, and never shown.
    if (memchr(host, '@', static_cast<size_t>(slash - host)) != nullptr) {
        return kInvalidUrl;
    }
    char* colon = static_cast<char*>(memchr(host, ':', static_cast<size_t>(slash - host)));
    if (colon != nullptr && !ParsePort(colon + 1, &port)) {
        return kInvalidUrl;
    }
    int proxyPort = 443;
    char* proxyColon = nullptr;
    int parseProxy = proxy != nullptr && http->proxyHost == nullptr;
    if (parseProxy) {
        proxyColon = strchr(proxy, ':');
        if (proxyColon != nullptr && !ParsePort(proxyColon + 1, &proxyPort)) {
            return kInvalidUrl;
        }
    }
    // Everything parsed: only now are the strings cut and the record changed.
    *slash = '\0';
    if (colon != nullptr) {
        *colon = '\0';
    }
    if (parseProxy) {
        if (proxyColon != nullptr) {
            *proxyColon = '\0';
        }
        http->proxyHost = proxy;
        http->proxyPort = proxyPort;
    }
    http->host = host;
    http->port = port;
    http->secure = secure;
    *uriPath = slash + 1;
    return nullptr;
}

const char* HTTPaccess_OpenConn(HTTPaccess* http)
{
    if (http->keepAlive) {
        return nullptr;
    }
    // A connection that may not be reused is finished with: close it rather than lose its handle.
    if (http->sock != 0) {
        HTTPaccess_CloseConn(http);
    }
    // A session left behind by a caller that dropped the socket handle goes too (without a word:
    // its socket is no longer ours).
    HTTPaccess_TlsEnd(http);
    const char* name = http->proxyHost != nullptr ? http->proxyHost : http->host;
    int port = http->proxyHost != nullptr ? http->proxyPort : http->port;
    if (!http->addrKnown) {
        in_addr address;
        int found = Socket_GetHostByName(name, &address);
        if (!found) {
            found = Socket_InetAddr(name, &address);
        }
        if (!found) {
            if (g_httpVerbose) {
                fprintf(stderr, "Could not resolve hostname '%s'\n", name);
            }
            return kCouldNotResolve;
        }
        memset(&http->addr, 0, sizeof http->addr);
        http->addr.sin_family = AF_INET;
        http->addr.sin_port = htons(static_cast<uint16_t>(port));
        http->addr.sin_addr = address;
    }
    SOCKET sock = Socket_Create();
    if (sock == INVALID_SOCKET) {
        return kNoSocket;
    }
    http->addrKnown = 0;
    if (g_httpVerbose) {
        fputs("[connect]", stdout);
    }
    if (Socket_Connect(sock, &http->addr) != 0) {
        Socket_Close(sock);
        return kCouldNotConnect;
    }
    http->sock = sock;
    http->addrKnown = 1;
    if (!http->secure) {
        return nullptr;
    }
    const char* error = StartSecure(http);
    if (error != nullptr) {
        HTTPaccess_CloseConn(http);
    }
    return error;
}

const char* HTTPaccess_GenRequest(HTTPaccess* http, const char* uri)
{
    size_t names = strlen(http->host) + (http->user != nullptr ? strlen(http->user) : 0) +
                   (http->password != nullptr ? strlen(http->password) : 0);
    if (http->bufSize < 0 || strlen(uri) + 2 * names + 100 > static_cast<size_t>(http->bufSize)) {
        return kBufferTooSmall;
    }
    const char* slash = uri[0] == '/' ? "" : "/";
    int length = 0;
    http->buf[0] = '\0';
    int fits = 1;
    if (http->proxyHost != nullptr && !http->secure) {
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
    if (http->user == nullptr) {
        return nullptr;
    }
    if (!Append(http, &length, "Authorization: Basic ")) {
        return kRequestTooLarge;
    }
    size_t credentials = strlen(http->user) + (http->password != nullptr ? strlen(http->password) : 0);
    long room = static_cast<long>(http->bufSize) - length - 128;
    if (room < 0 || static_cast<size_t>(room) < 2 * credentials) {
        return kRequestTooLarge;
    }
    AppendCredentials(http, &length);
    Append(http, &length, "\r\n");
    return nullptr;
}

const char* HTTPaccess_SendRequest(HTTPaccess* http, const char* request)
{
    const char* error = HTTPaccess_OpenConn(http);
    if (error != nullptr) {
        if (g_httpVerbose && g_httpStatusLines) {
            HTTPaccess_WriteStatusLine(132, error);
        } else if (g_httpVerbose) {
            printf("%s\n", error);
        }
        // A connect, tunnel or handshake that stalled is tried again like any silent peer.
        if (!FailedBeforeConnect(error) && SocketTimedOut(http)) {
            return kOpenTimedOut;
        }
        // A tunnel or TLS failure keeps its own text: the report must say why the server was refused.
        return IsPlainOpenFailure(error) ? kCouldNotOpen : error;
    }
    int length = static_cast<int>(strlen(request));
    if (HTTPaccess_TransportSend(http, request, length) != length) {
        if (http->http11) {
            return kWriteError11;
        }
        return SocketTimedOut(http) ? kWriteTimedOut : kWriteError10;
    }
    return nullptr;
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

void HTTPaccess_CloseConn(HTTPaccess* http)
{
    HTTPaccess_TlsEnd(http);
    if (http->sock != 0) {
        Socket_Close(http->sock);
    }
    http->sock = 0;
    http->keepAlive = 0;
}

int HTTPaccess_ErrorClass(const char* error)
{
    if (error == nullptr || error[0] != 'E' || error[1] != '-') {
        return 0;
    }
    int value = 0;
    for (const char* p = error + 2; *p >= '0' && *p <= '9' && value < 1000; ++p) {
        value = value * 10 + (*p - '0');
    }
    return value;
}

const HTTPaccess_Transport* HTTPaccess_RawTransport(const HTTPaccess* http)
{
    return http->transport != nullptr ? http->transport : &kPlainTransport;
}

int HTTPaccess_TransportSend(HTTPaccess* http, const char* data, int length)
{
    if (http->tls != nullptr) {
        return HTTPaccess_TlsSend(http, data, length);
    }
    if (http->secure) {
        return -1;
    }
    const HTTPaccess_Transport* transport = HTTPaccess_RawTransport(http);
    return transport->Send(transport->context, http->sock, data, length);
}

int HTTPaccess_TransportReceive(HTTPaccess* http, char* data, int length)
{
    if (http->tls != nullptr) {
        return HTTPaccess_TlsReceive(http, data, length);
    }
    if (http->secure) {
        return -1;
    }
    const HTTPaccess_Transport* transport = HTTPaccess_RawTransport(http);
    return transport->Receive(transport->context, http->sock, data, length);
}

void HTTPaccess_WriteStatusLine(int code, const char* text)
{
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) {
        --length;
    }
    printf("[s] %d {%.*s}\n", code, static_cast<int>(length), text);
}

const char* HTTPaccess_DetailedError(const char* prefix, const char* reason)
{
    static char text[256];
    snprintf(text, sizeof text, "%s: %s", prefix, reason != nullptr ? reason : "unknown");
    size_t start = strlen(prefix);
    size_t used = strlen(text);
    for (char* p = text + (start < used ? start : used); *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c > 0x7e || c == '{' || c == '}') {
            *p = '?';
        }
    }
    return text;
}
