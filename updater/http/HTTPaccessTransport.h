// The bottom layer of the HTTP module (not for callers): the raw transport under a connection, the
// error texts that carry a reason. The TLS layer and the CONNECT tunnel depend on this file (and on
// the reasons, HTTPaccessReason.h) alone; the connection, request and response layers build
// on them.
#pragma once

#include "updater/http/HTTPaccess.h"

// The transport that carries the connection's raw bytes: the record's own, or plain sockets.
const HTTPaccess_Transport* HTTPaccess_RawTransport(const HTTPaccess* http);

// An error text that carries a reason known only at run time: prefix (a whole error text such as
// "E-2-HTTPaccess_OpenConn: TLS handshake failed") followed by ": " and the reason, in one buffer of
// the module for each thread. The text stays valid until the thread's next call; every caller reports
// or drops the text before it opens another connection. Characters of the reason
// outside printable ASCII, and braces (which delimit a status line's fields), become '?'.
const char* HTTPaccess_DetailedError(const char* prefix, const char* reason);
