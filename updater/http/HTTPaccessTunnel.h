// The CONNECT tunnel of the HTTP module: through a proxy, a secure connection first asks the proxy
// for a tunnel to the origin, and TLS then runs inside it.
#pragma once

#include "updater/http/HTTPaccess.h"

// Sends "CONNECT host:port HTTP/1.1" with a Host field naming the same authority over the record's
// open connection to the proxy (the raw transport, never TLS), and reads the proxy's answer head one
// byte at a time, so that not a byte of what follows it (the origin's TLS records) is taken. Answers
// nullptr when the answer is an HTTP/1.x status line with a 2xx code. With -v the request is written
// to the error stream. Every failure is final:
// "E-2-HTTPaccess_OpenConn: could not send CONNECT to the proxy",
// "E-2-HTTPaccess_OpenConn: no answer from the proxy to CONNECT" (closed or failed before the end),
// "E-2-HTTPaccess_OpenConn: proxy answer to CONNECT is not HTTP",
// "E-2-HTTPaccess_OpenConn: proxy answer to CONNECT too long" (more than 8192 bytes of head),
// "E-2-HTTPaccess_OpenConn: proxy refused the tunnel: CONNECT status <code>",
// "E-1-HTTPaccess_OpenConn: host name too long for CONNECT" (more than 255 characters).
const char* HTTPaccess_OpenTunnel(HTTPaccess* http);
