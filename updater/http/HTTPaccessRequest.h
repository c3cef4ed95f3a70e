// The request layer of the HTTP module (not for callers): HTTPaccess_SendRequest's two steps, for
// the route of a GET that opens its connection before it knows the protocol (HTTPaccessConnPool.h).
#pragma once

#include "updater/http/HTTPaccess.h"

// Opens the connection when needed, reporting and answering a failure as HTTPaccess_SendRequest does.
const char* HTTPaccess_OpenForRequest(HTTPaccess* http);

// Sends the request text over the open connection; the errors of HTTPaccess_SendRequest's writes.
const char* HTTPaccess_SendOnOpen(HTTPaccess* http, const char* request);

// One attempt up to the interpreted head of the final answer: sends the request in buf, as a stream
// of an h2 connection or over the record's own (in turn on a shared plain connection), reads the
// final head (*headLength, *code; interim answers dropped) and interprets it. Answers the first
// failure; *refused when the server refused the stream before acting on it (asked again elsewhere
// without costing an attempt).
const char* HTTPaccess_SendAndReadHead(HTTPaccess* http, int* headLength, int* code, bool* refused);
