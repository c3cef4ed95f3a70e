// The connection layer of the HTTP module: opening a connection with its cached peer address (and,
// for https, its tunnel and TLS session), carrying its bytes, and closing it.
#include "updater/http/HTTPaccessConn.h"

#include "updater/http/HTTPaccessAlpn.h"
#include "updater/http/HTTPaccessConnPool.h"
#include "updater/http/HTTPaccessReason.h"
#include "updater/http/HTTPaccessTls.h"
#include "updater/http/HTTPaccessTransport.h"
#include "updater/http/HTTPaccessTunnel.h"

#include <cerrno>
#include <cstring>

namespace {

const char kCouldNotResolve[] = "E-3-HTTPaccess_OpenConn: could not resolve name";
const char kNoSocket[] = "E-1-HTTPaccess_OpenConn: could not get socket";
const char kCouldNotConnect[] = "E-2-HTTPaccess_OpenConn: could not connect";

// The secure part of a new connection: the tunnel through a proxy, then the TLS session.
const char* StartSecure(HTTPaccess* http)
{
    if (http->target.proxyHost != nullptr) {
        const char* error = HTTPaccess_OpenTunnel(http);
        if (error != nullptr) {
            return error;
        }
    }
    return HTTPaccess_TlsStart(http);
}

// Passes the result of a send or receive on; one that failed because the peer stayed silent for the
// time-out, or sent less than the lowest rate, leaves its reason.
int NoteTimeOut(HTTPaccess* http, int result, HTTPaccess_ReasonKind kind)
{
    if (result < 0 && HTTPaccess_ConnTimedOut(http)) {
        HTTPaccess_SetReason(http, kind, nullptr);
    } else if (result < 0 && http->conn.transport == nullptr && Socket_TooSlow()) {
        HTTPaccess_SetReason(http, HTTPaccess_ReasonTooSlow, nullptr);
    }
    return result;
}

// Closes the socket and its TLS session; the record's HTTP/2 streams and pool are left alone (an
// open on the way to a new h2 connection of the pool runs through here).
void CloseSocket(HTTPaccess* http)
{
    HTTPaccess_TlsEnd(http);
    if (http->conn.sock != 0) {
        Socket_Close(http->conn.sock);
    }
    http->conn.sock = 0;
    http->conn.keepAlive = 0;
}

// The -v line that names the protocol a new connection speaks.
void TraceProtocol(HTTPaccess* http, HTTPaccess_Protocol protocol)
{
    Report_Trace(http->reporter, 0, "[protocol %s]", HTTPaccess_ProtocolName(protocol));
}

// HTTPaccess_OpenConn; a new plain connection names its protocol only with tracePlain.
const char* Open(HTTPaccess* http, bool tracePlain)
{
    // A kept connection that the peer closed while it lay idle (proxies do so after an answer without
    // saying it) is not used again: the request would only find its end and cost an attempt. What
    // the raw bytes travel through in a test is its own business.
    if (http->conn.keepAlive &&
        (http->conn.transport != nullptr || (http->conn.sock != 0 && Socket_IsIdle(http->conn.sock)))) {
        return nullptr;
    }
    http->conn.keepAlive = 0;
    // A connection that may not be reused is finished with: close it rather than lose its handle.
    if (http->conn.sock != 0) {
        CloseSocket(http);
    }
    // A session left behind by a caller that dropped the socket handle goes too (without a word:
    // its socket is no longer ours).
    HTTPaccess_TlsEnd(http);
    const char* name = http->target.proxyHost != nullptr ? http->target.proxyHost : http->target.host;
    int port = http->target.proxyHost != nullptr ? http->target.proxyPort : http->target.port;
    if (!http->target.addrKnown) {
        in_addr address;
        int found = Socket_GetHostByName(name, &address);
        if (!found) {
            found = Socket_InetAddr(name, &address);
        }
        if (!found) {
            Report_Trace(http->reporter, 1, "Could not resolve hostname '%s'\n", name);
            HTTPaccess_SetReason(http, HTTPaccess_ReasonResolve, Socket_LookupError());
            return kCouldNotResolve;
        }
        memset(&http->target.addr, 0, sizeof http->target.addr);
        http->target.addr.sin_family = AF_INET;
        http->target.addr.sin_port = htons(static_cast<uint16_t>(port));
        http->target.addr.sin_addr = address;
    }
    SOCKET sock = Socket_Create();
    if (sock == INVALID_SOCKET) {
        return kNoSocket;
    }
    http->target.addrKnown = 0;
    Report_Trace(http->reporter, 0, "[connect]");
    if (Socket_Connect(sock, &http->target.addr) != 0) {
        int failure = errno;
        Socket_Close(sock);
        if (HTTPaccess_ConnTimedOut(http)) {
            HTTPaccess_SetReason(http, HTTPaccess_ReasonConnectTimedOut, nullptr, failure);
        } else if (failure == ECONNREFUSED) {
            HTTPaccess_SetReason(http, HTTPaccess_ReasonRefused, nullptr, failure);
        } else {
            HTTPaccess_SetReason(http, HTTPaccess_ReasonConnect, strerror(failure), failure);
        }
        return kCouldNotConnect;
    }
    http->conn.sock = sock;
    http->target.addrKnown = 1;
    if (!http->target.secure) {
        if (tracePlain) {
            TraceProtocol(http, HTTPaccess_ProtocolHttp11);
        }
        return nullptr;
    }
    const char* error = StartSecure(http);
    if (error == nullptr) {
        TraceProtocol(http, HTTPaccess_TlsIsH2(http) ? HTTPaccess_ProtocolH2 : HTTPaccess_ProtocolHttp11);
    } else {
        // A tunnel or handshake that stalled failed for that, whatever the layer above it saw.
        if (HTTPaccess_ConnTimedOut(http)) {
            HTTPaccess_SetReason(http, HTTPaccess_ReasonReceiveTimedOut, nullptr);
        }
        CloseSocket(http);
    }
    return error;
}

} // namespace

const char* HTTPaccess_OpenConn(HTTPaccess* http)
{
    return Open(http, true);
}

const char* HTTPaccess_OpenConnQuiet(HTTPaccess* http)
{
    return Open(http, false);
}

void HTTPaccess_CloseConn(HTTPaccess* http)
{
    HTTPaccess_H2Close(http);
    CloseSocket(http);
}

int HTTPaccess_ConnSend(HTTPaccess* http, const char* data, int length)
{
    if (http->conn.tls != nullptr) {
        return NoteTimeOut(http, HTTPaccess_TlsSend(http, data, length), HTTPaccess_ReasonSendTimedOut);
    }
    if (http->target.secure) {
        return -1;
    }
    const HTTPaccess_Transport* transport = HTTPaccess_RawTransport(http);
    return NoteTimeOut(http, transport->Send(transport->context, http->conn.sock, data, length),
                       HTTPaccess_ReasonSendTimedOut);
}

int HTTPaccess_ConnReceive(HTTPaccess* http, char* data, int length)
{
    if (http->conn.tls != nullptr) {
        return NoteTimeOut(http, HTTPaccess_TlsReceive(http, data, length), HTTPaccess_ReasonReceiveTimedOut);
    }
    if (http->target.secure) {
        return -1;
    }
    const HTTPaccess_Transport* transport = HTTPaccess_RawTransport(http);
    return NoteTimeOut(http, transport->Receive(transport->context, http->conn.sock, data, length),
                       HTTPaccess_ReasonReceiveTimedOut);
}

int HTTPaccess_ConnTimedOut(const HTTPaccess* http)
{
    return http->conn.transport == nullptr && Socket_TimedOut();
}

HTTPaccess_OpenFailure HTTPaccess_OpenFailureStep(const char* error)
{
    if (error == kCouldNotResolve || error == kNoSocket) {
        return HTTPaccess_OpenBeforeConnect;
    }
    return error == kCouldNotConnect ? HTTPaccess_OpenConnect : HTTPaccess_OpenSecure;
}
