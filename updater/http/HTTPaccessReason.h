// Why a connection failed, in words for the person at the terminal (not for callers): the layer that
// sees the cause (the resolver, the connect, a time-out of the socket layer, OpenSSL's verification)
// writes it into the record's reason buffer; the retrieval writes it out once, as a note of the plain
// style, when the failure is final. The error texts of the module stay the constant texts they are.
#pragma once

#include "updater/http/HTTPaccess.h"

// The causes; each has one text in the table of HTTPaccessReason.cpp.
enum HTTPaccess_ReasonKind {
    HTTPaccess_ReasonResolve,         // the name does not resolve; detail: the resolver's text
    HTTPaccess_ReasonRefused,         // the peer refused the connection
    HTTPaccess_ReasonConnect,         // the connect failed otherwise; detail: the system's text
    HTTPaccess_ReasonConnectTimedOut, // the connect had no outcome within the time-out
    HTTPaccess_ReasonReceiveTimedOut, // no byte arrived within the time-out
    HTTPaccess_ReasonSendTimedOut,    // the peer took no byte within the time-out
    HTTPaccess_ReasonCertificate,     // the server's certificate did not verify; detail: OpenSSL's text
    HTTPaccess_ReasonTls,             // the TLS handshake or its set-up failed; detail: the reason
};

// Fills http->reason with the text of kind: the peer the connection went to (the proxy, named as
// "proxy HOST:PORT", when one is set; the TLS texts name the origin and the proxy they went
// through), the detail, and the socket layer's time-out in seconds. Bytes outside printable ASCII,
// from the URL or from the system, become '?'; a text too long for the buffer is cut.
void HTTPaccess_SetReason(HTTPaccess* http, HTTPaccess_ReasonKind kind, const char* detail);

// Writes the reason, if there is one, as its note (plain style, error stream) and empties it.
void HTTPaccess_ReportReason(HTTPaccess* http);
