// Shared inner parts of the HTTP module (not for callers): the report settings, the transport calls
// and small helpers that the request and response sides, the tunnel and the TLS layer use.
#pragma once

#include "updater/http/HTTPaccess.h"

// The report settings of HTTPaccess_SetReporting.
extern int g_httpVerbose;
extern int g_httpStatusLines;

// The transport that carries the connection's raw bytes: the record's own, or plain sockets.
const HTTPaccess_Transport* HTTPaccess_RawTransport(const HTTPaccess* http);

// Sends the bytes of a request; answers the bytes sent or -1. On a connection with a TLS session
// they go through it. A secure record without a session sends nothing (and fails), so that no
// request of an https URL ever leaves in clear text.
int HTTPaccess_TransportSend(HTTPaccess* http, const char* data, int length);

// Receives response bytes; answers the bytes received, 0 at the end, -1 on failure. Through the TLS
// session when there is one; a secure record without a session receives nothing and fails.
int HTTPaccess_TransportReceive(HTTPaccess* http, char* data, int length);

// Writes an error text as the text of a status line ("[s] <code> {<text>}\n") on standard output,
// without a line end that the text itself ends with.
void HTTPaccess_WriteStatusLine(int code, const char* text);

// The offset behind the empty line that ends a head read by HTTPaccess_ReadHead: behind its CR LF,
// or behind a lone LF or CR.
int HTTPaccess_BodyStart(const HTTPaccess* http, int headLength);

// An error text that carries a reason known only at run time: prefix (a whole error text such as
// "E-2-HTTPaccess_OpenConn: TLS handshake failed") followed by ": " and the reason, in one buffer of
// the module. The text stays valid until the next call; the module is single-threaded and every
// caller reports or drops the text before it opens another connection. Characters of the reason
// outside printable ASCII, and braces (which delimit a status line's fields), become '?'.
const char* HTTPaccess_DetailedError(const char* prefix, const char* reason);

// Whether the head read by HTTPaccess_ReadHead names a content coding other than identity: a body
// that is not the resource's own bytes.
int HTTPaccess_HasContentCoding(const HTTPaccess* http, int headLength);

// Drops the head read by HTTPaccess_ReadHead with its empty line: the bytes behind it move to the
// start of buf and become the count bytes.
void HTTPaccess_DropHead(HTTPaccess* http, int headLength);
