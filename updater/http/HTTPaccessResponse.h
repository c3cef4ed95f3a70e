// The response layer's helpers for the retrieval (not for callers): where the body begins, whether it
// is content-coded, and dropping a head that has been read.
#pragma once

#include "updater/http/HTTPaccess.h"

// The offset behind the empty line that ends a head read by HTTPaccess_ReadHead: behind its CR LF,
// or behind a lone LF or CR.
int HTTPaccess_BodyStart(const HTTPaccess* http, int headLength);

// Whether the head read by HTTPaccess_ReadHead names a content coding other than identity: a body
// that is not the resource's own bytes.
int HTTPaccess_HasContentCoding(const HTTPaccess* http, int headLength);

// Drops the head read by HTTPaccess_ReadHead with its empty line: the bytes behind it move to the
// start of buf and become the count bytes.
void HTTPaccess_DropHead(HTTPaccess* http, int headLength);

// Sets response->validator from the head read by HTTPaccess_ReadHead: the value of its ETag when that is
// a strong entity tag, else the value of its Last-Modified, as they stand; "" when the head has
// neither, or the value is empty, longer than the response holds or has a byte outside printable
// ASCII (it is sent back in a request of ours).
void HTTPaccess_ReadValidator(const HTTPaccess* http, int headLength, HTTPaccess_Response* response);

// Whether the head read by HTTPaccess_ReadHead (a 206) still names the resource the request's
// If-Range named: with an entity tag every ETag field of the head, with a date every Last-Modified
// field, is that value exactly (the trailing white space aside). A head without such a field has
// nothing to compare and matches.
int HTTPaccess_SameValidator(const HTTPaccess* http, int headLength, const char* ifRange);

// Whether the head read by HTTPaccess_ReadHead has exactly one Content-Range, and that one is
// "bytes rangeFrom-(expectedLength-1)/expectedLength" of the request.
int HTTPaccess_RangeMatches(const HTTPaccess* http, const HTTPaccess_Request* request, int headLength);

// The status code of the head read by HTTPaccess_ReadHead: the number behind the status line's first
// word (0 when there is none).
int HTTPaccess_StatusCode(const HTTPaccess* http, int headLength);

// The fields called name (with its ':', without regard to case) in the head read by
// HTTPaccess_ReadHead: answers how many there are, and the value of the first, behind its blanks,
// as [*value, *end) (up to its line's LF).
int HTTPaccess_FindField(const HTTPaccess* http, int headLength, const char* name, const char** value,
                         const char** end);
