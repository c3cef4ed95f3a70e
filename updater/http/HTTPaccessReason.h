// Why a connection failed, in words for the person at the terminal (not for callers): the layer that
// sees the cause (the resolver, the connect, a time-out of the socket layer, OpenSSL's verification)
// fills the thread's last-error record (LastError.h) with it; the retrieval writes it out once, as a
// note of the plain style, when the failure is final. The error texts of the module stay the
// constant texts they are.
#pragma once

#include "updater/http/HTTPaccess.h"
#include "updater/platform/LastError.h"

// The causes, each the last-error record's code for it; each has one text in the table of
// HTTPaccessReason.cpp.
enum HTTPaccess_ReasonKind {
    HTTPaccess_ReasonResolve = LastError_Resolve,                 // detail: the resolver's text
    HTTPaccess_ReasonRefused = LastError_Refused,                 // the peer refused the connection
    HTTPaccess_ReasonConnect = LastError_Connect,                 // detail: the system's text
    HTTPaccess_ReasonConnectTimedOut = LastError_ConnectTimedOut, // no outcome within the time-out
    HTTPaccess_ReasonReceiveTimedOut = LastError_ReceiveTimedOut, // no byte arrived within the time-out
    HTTPaccess_ReasonSendTimedOut = LastError_SendTimedOut,       // the peer took no byte within the time-out
    HTTPaccess_ReasonTooSlow = LastError_TooSlow,         // less than the lowest rate (Socket_SetLowSpeed)
    HTTPaccess_ReasonCertificate = LastError_Certificate, // detail: OpenSSL's verification text
    HTTPaccess_ReasonTls = LastError_Tls,                 // the handshake or its set-up; detail: the reason
};

// Fills the thread's last-error record: the code of kind, sysErrno, the peer the connection went to
// (the proxy when one is set) and the text of kind: that peer (named as "proxy HOST:PORT" for a
// proxy; the TLS texts name the origin and the proxy they went through), the detail, and the socket
// layer's time-out in seconds. Bytes outside printable ASCII, from the URL or from the system, become
// '?'; a text too long for the record is cut.
void HTTPaccess_SetReason(const HTTPaccess* http, HTTPaccess_ReasonKind kind, const char* detail,
                          int sysErrno = 0);

// Writes the reason the record holds, if it holds one of a connection, as its note (plain style,
// error stream), and empties the record.
void HTTPaccess_ReportReason(HTTPaccess* http);

// Why the last attempt failed, for the note before the next one, into out (size bytes): the reason the
// record holds of a connection without "timed out: " in front ("no data from HOST:PORT for 60 s"), or
// when it holds none "no whole answer from HOST:PORT". The record stays as it is.
void HTTPaccess_RetryReason(const HTTPaccess* http, char* out, size_t size);

// Empties the record of a connection's reason (one of another layer stays): a new attempt starts.
void HTTPaccess_ClearReason();
