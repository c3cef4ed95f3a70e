// Fetching byte ranges of one resource for the delta update: as many ranges in one request as the
// HTTP module puts into one (HTTPaccess_GetRanges: a multipart or a single-part answer), the ranges a
// server left out asked for again, and one range a request when a server ignores a list but serves
// single ranges. The delta update fetches through this one interface only.
#pragma once

#include "updater/http/HTTPaccess.h"

#include <cstddef>
#include <cstdint>

struct ByteRange {
    int64_t offset;
    int64_t length; // at least 1
};

// Receives a block of range number index (of the caller's list) that begins offsetInRange bytes
// into it; the blocks of one range arrive in order, each range from its first byte, ranges in any
// order. Answers 0 to go on, anything else to stop.
typedef int (*RangeFetch_Callback)(void* context, int index, int64_t offsetInRange, const char* data,
                                   int length);

// What a fetch of ranges came to.
enum RangeFetchResult {
    RangeFetchOk,      // every range arrived whole
    RangeFetchIgnored, // the server answered 200: it serves no ranges
    RangeFetchRefused, // the server refused the ranges (416), or answered another status
    RangeFetchWrong,   // a 206 that is not what was asked (other ranges, framing, size)
    RangeFetchFailed,  // the connection failed
    RangeFetchStopped, // the callback stopped it
};

// Fetches the count ranges (ascending, none touching another) of uri, a resource of resourceSize
// bytes; each block of each range goes to callback once. *requests counts the requests made. Answers
// RangeFetchOk or the first other result, and in why a short text of what went wrong ("HTTP status
// 416", ...).
RangeFetchResult RangeFetch_Get(HTTPaccess* http, const char* uri, int64_t resourceSize,
                                const ByteRange* ranges, size_t count, RangeFetch_Callback callback,
                                void* context, long* requests, char* why, size_t whySize);
