// The bottom layer of the HTTP module (see HTTPaccessTransport.h): plain sockets as the default raw
// transport, the error classes and the error texts with a reason.
#include "updater/http/HTTPaccessTransport.h"

#include <cstdio>
#include <cstring>

namespace {

int SendPlain(void*, SOCKET sock, const char* data, int length)
{
    return Socket_Send(sock, data, length);
}

int ReceivePlain(void*, SOCKET sock, char* data, int length)
{
    return Socket_Recv(sock, data, length);
}

// The null context is enough because both functions ignore their first argument.
const HTTPaccess_Transport kPlainTransport = {SendPlain, ReceivePlain, nullptr};

} // namespace

const HTTPaccess_Transport* HTTPaccess_RawTransport(const HTTPaccess* http)
{
    return http->conn.transport != nullptr ? http->conn.transport : &kPlainTransport;
}

// Reads the number behind "E-": "E-2-HTTPaccess_OpenConn: ..." gives 2. Null, another prefix or no
// digits give 0.
int HTTPaccess_ErrorClass(const char* error)
{
    if (error == nullptr || error[0] != 'E' || error[1] != '-') {
        return 0;
    }
    int value = 0;
    // The bound keeps value from overflowing: "E-12345" stops at 1234, so the result is at most
    // 9999.
    for (const char* p = error + 2; *p >= '0' && *p <= '9' && value < 1000; ++p) {
        value = value * 10 + (*p - '0');
    }
    return value;
}

const char* HTTPaccess_DetailedError(const char* prefix, const char* reason)
{
    static thread_local char text[256];
    snprintf(text, sizeof text, "%s: %s", prefix, reason != nullptr ? reason : "unknown");
    // Only what follows the prefix is cleaned. A prefix that fills the buffer is cut to 255
    // characters; start is then held at the terminator and the loop changes nothing.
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
