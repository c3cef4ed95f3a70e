// The TLS layer of the HTTP module: one OpenSSL client session per secure connection, running over
// the record's raw transport (plain sockets or a test's), with SNI, verification of the server's
// certificate chain against OpenSSL's default paths and of its name against the URL's host, and
// TLS 1.2 as the lowest version, and ALPN (HTTPaccessAlpn.h). HTTPaccess_OpenConn starts it; the send and
// receive steps and HTTPaccess_CloseConn use it; nothing else sees it.
#pragma once

#include "updater/http/HTTPaccess.h"

// Starts a session over the record's open connection (through a proxy its tunnel is already open)
// and completes the handshake. The trust store is read for each session, so SSL_CERT_FILE and
// SSL_CERT_DIR as set at that moment apply. A host that is a dotted-quad address is checked against
// the certificate's IP addresses and sent without SNI (RFC 6066 allows names only); any other host
// is sent as SNI and checked against the certificate's DNS names (no partial wildcards).
// On success http->conn.tls is set. Every failure is final (never class 3) and leaves http->conn.tls nullptr:
// "E-2-HTTPaccess_OpenConn: TLS certificate verification failed: <reason>" (for example
//     "certificate has expired", "hostname mismatch", "unable to get local issuer certificate"),
// "E-2-HTTPaccess_OpenConn: TLS handshake failed: <reason>",
// "E-1-HTTPaccess_OpenConn: TLS set-up failed: <reason>" (no host name, or OpenSSL refused a setting).
// The texts with a reason live in the module's detail buffer (HTTPaccess_DetailedError).
const char* HTTPaccess_TlsStart(HTTPaccess* http);

// Whether ALPN agreed on h2 for the record's open session.
int HTTPaccess_TlsIsH2(const HTTPaccess* http);

// Whether the session holds bytes read from the socket and not yet handed out, decrypted or not
// (they need no wait on the socket).
int HTTPaccess_TlsPending(const HTTPaccess* http);

// From now on the session reads from the socket as much as is there, not one record at a time
// (for a connection whose reader hands the bytes on in blocks).
void HTTPaccess_TlsReadAhead(HTTPaccess* http);

// SSL_write of all length bytes: answers length, or -1 when the session failed.
int HTTPaccess_TlsSend(HTTPaccess* http, const char* data, int length);

// SSL_read of at most length bytes: answers the number read, 0 when the server ended the session
// with a close_notify, -1 on failure. A connection that ends without a close_notify is a failure,
// not an end, so that a cut stream can never pass for the end of a body that runs until the close.
int HTTPaccess_TlsReceive(HTTPaccess* http, char* data, int length);

// Ends the session and frees it: http->conn.tls := nullptr. A sound session sends its close_notify first
// (only over the socket it was started on); the socket itself is left to the caller.
void HTTPaccess_TlsEnd(HTTPaccess* http);
