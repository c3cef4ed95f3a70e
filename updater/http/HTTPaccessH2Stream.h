// One GET as a stream of an HTTP/2 connection (not for callers): the request head the request layer
// built, sent as the stream's fields; the answer's head as the text the response layer reads; the
// body from the stream's buffer, with its window given back as the lane takes it.
#pragma once

#include "updater/http/HTTPaccess.h"

struct HTTPaccess_H2Session;

// Sends the request head in http's buffer (an HTTP/1.x GET head) as a new stream on session and waits
// for the final answer's head, which then stands in the buffer as "HTTP/2 CODE" and a line per field
// up to its empty line (*headLength its offset, conn.count the head's bytes, *code the status).
// Errors: "E-1-HTTPaccess_ReadHead. Excessive response header\n" (the head did not fit the
// buffer), "E-3-HTTPaccess_ReadHead. read error\n" (the stream or the connection ended first; the
// last-error record says why when the connection stalled), "E-3-HTTPaccess_SendRequest. HTTP/1.1
// write error" (no stream could be made). *refused: the server refused the stream before acting on
// it (REFUSED_STREAM, or above a GOAWAY's last stream), so that it is safe to ask again.
const char* HTTPaccess_H2Request(HTTPaccess* http, HTTPaccess_H2Session* session, int* headLength, int* code,
                                 bool* refused);

// Reads the body of the record's stream to its end, each block to callback (copied into the blocks
// a consumer lends, http->bodyBlocks). Errors as HTTPaccess_ReadBody's: "E-2-HTTPaccess_ReadBody
// callback error", "E-3-HTTPaccess_ReadBody connection closed before end of body" (the stream was
// reset or the connection failed).
const char* HTTPaccess_H2ReadBody(HTTPaccess* http, HTTPaccess_BodyCallback callback, void* context);

// Ends the record's stream (a reset when it is still open) and frees it: http->h2.stream := null.
// Answers the session it was on, or null when there was none.
HTTPaccess_H2Session* HTTPaccess_H2EndStream(HTTPaccess* http);
