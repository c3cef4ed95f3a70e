// The record's set-up and its URL: "http://" or "https://", the host, the port and the path, and the
// proxy argument, parsed whole before the strings are cut in place.
#include "updater/http/HTTPaccess.h"

#include <cstring>
#include <strings.h>

namespace {

const char kInvalidUrl[] = "E-1-Invalid URL syntax";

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

} // namespace

void HTTPaccess_Init(HTTPaccess* http, char* buffer, int size)
{
    memset(http, 0, sizeof *http);
    http->conn.buf = buffer;
    http->conn.bufSize = size;
    http->http11 = 1;
    http->target.port = 80;
    http->target.http2 = 1;
    http->reporter = Reporter_Process();
}

void HTTPaccess_InitLike(HTTPaccess* http, const HTTPaccess* model, char* buffer, int size)
{
    HTTPaccess_Init(http, buffer, size);
    http->target = model->target;
    http->conn.transport = model->conn.transport;
    http->http11 = model->http11;
    http->reporter = model->reporter;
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
    int parseProxy = proxy != nullptr && http->target.proxyHost == nullptr;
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
        http->target.proxyHost = proxy;
        http->target.proxyPort = proxyPort;
    }
    http->target.host = host;
    http->target.port = port;
    http->target.secure = secure;
    *uriPath = slash + 1;
    return nullptr;
}
