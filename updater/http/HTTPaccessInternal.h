// Shared inner parts of the HTTP module (not for callers): the report settings, the transport calls
// and small helpers that the request and response sides both use.
#pragma once

#include "updater/http/HTTPaccess.h"

// The report settings of HTTPaccess_SetReporting.
extern int g_httpVerbose;
extern int g_httpStatusLines;

// Sends through the record's transport; answers the bytes sent or -1.
int HTTPaccess_TransportSend(HTTPaccess* http, const char* data, int length);

// Receives through the record's transport; answers the bytes received, 0 at the end, -1 on failure.
// A secure connection has no transport yet: it receives nothing and always fails.
int HTTPaccess_TransportReceive(HTTPaccess* http, char* data, int length);

// Writes an error text as the text of a status line ("[s] <code> {<text>}\n") on standard output,
// without a line end that the text itself ends with.
void HTTPaccess_WriteStatusLine(int code, const char* text);

// The offset behind the empty line that ends a head read by HTTPaccess_ReadHead: behind its CR LF,
// or behind a lone LF or CR.
int HTTPaccess_BodyStart(const HTTPaccess* http, int headLength);
