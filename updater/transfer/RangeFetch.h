// Fetching byte ranges of one resource: each range a request of its own ("Range: bytes=A-B") on the
// transfer's connection, its bytes handed on in order. The delta update fetches through this one
// interface, so the way ranges travel (one a request, several in a multipart answer) is chosen here.
#pragma once

#include "updater/http/HTTPaccess.h"

#include <cstddef>
#include <cstdint>

struct ByteRange {
    int64_t offset;
    int64_t length; // at least 1
};

// Receives the next block of the range being fetched (ranges in the order given, each from its first
// byte); answers 0 to go on, anything else to stop.
typedef int (*RangeFetch_Callback)(void* context, const char* data, int length);

// What a fetch of ranges came to.
enum RangeFetchResult {
    RangeFetchOk,      // every range arrived whole
    RangeFetchIgnored, // the server answered 200: it serves no ranges
    RangeFetchRefused, // the server refused the range (403, 412, 416, 501)
    RangeFetchWrong,   // a 206 that is not the range asked for (other bounds, another size, multipart)
    RangeFetchFailed,  // the connection failed, or any other answer
    RangeFetchStopped, // the callback stopped it
};

// Fetches the count ranges of uri, a resource of resourceSize bytes, in order; each block of each
// range goes to callback. A range that fails is not asked for again (its first bytes may have gone
// to the callback already): the caller decides. *requests counts the requests sent. Answers
// RangeFetchOk or the first other result; in *why a short text of what went wrong (the status code).
RangeFetchResult RangeFetch_Get(HTTPaccess* http, const char* uri, int64_t resourceSize,
                                const ByteRange* ranges, size_t count, RangeFetch_Callback callback,
                                void* context, long* requests, char* why, size_t whySize);
