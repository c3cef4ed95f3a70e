// The reader of a 206 answer to a list of ranges as a push parser over its body bytes: a
// multipart/byteranges body (RFC 9110 section 14.6, RFC 2046 section 5.1.1) or the single part
// whose Content-Range stands in the head. It owns no buffer and no transport, so the retrieval, its
// tests and the fuzz target feed it the same way. It checks every part against the ranges asked for
// and hands on only the bytes asked for, each at its offset in its range.
#pragma once

#include "updater/http/HTTPaccess.h"

// Where the reader stands between two pushes.
enum HTTPaccess_PartsState {
    HTTPaccess_PartsPreamble,      // a line in front of the first delimiter
    HTTPaccess_PartsHead,          // a line of a part's head; an empty one ends it
    HTTPaccess_PartsData,          // the part's bytes, as many as its Content-Range says
    HTTPaccess_PartsDelimiter,     // CR LF "--" and the boundary behind a part's data
    HTTPaccess_PartsAfterBoundary, // the rest of the delimiter's line: "--" closes, padding goes on
    HTTPaccess_PartsEpilogue,      // behind the close delimiter: bytes are skipped
    HTTPaccess_PartsSingleEnd,     // behind the one part of a single-part answer: nothing may follow
    HTTPaccess_PartsFailed,        // the answer is broken; failure says how, for every later push too
};

// The answer of a push or of the end.
enum HTTPaccess_PartsResult {
    HTTPaccess_PartsMore,         // every byte was taken: push the next ones (or end the body)
    HTTPaccess_PartsComplete,     // the end: the answer was whole (HTTPaccess_PartsEnd only)
    HTTPaccess_PartsLineTooLong,  // a line of the preamble or a part's head, or either whole, too long
    HTTPaccess_PartsBadRange,     // a part's Content-Range missing, twice, unreadable, not asked for,
                                  // of another total or overlapping a part before it
    HTTPaccess_PartsBadDelimiter, // a part's data not followed by the delimiter: another boundary, or
                                  // a part longer than its Content-Range
    HTTPaccess_PartsNoParts,      // the close delimiter before any part
    HTTPaccess_PartsTooLong,      // bytes behind the single part, or an epilogue beyond its bound
    HTTPaccess_PartsTruncated,    // the body ended before the close delimiter or a part's end
    HTTPaccess_PartsRefused,      // the callback refused a block
};

// A boundary is 1 to 70 characters (RFC 2046).
constexpr int kHTTPaccessMaxBoundary = 70;
// The longest line taken in the preamble, a part's head or behind a boundary, and the most bytes
// of preamble, of one part's head and of epilogue.
constexpr int kHTTPaccessPartsLine = 512;
constexpr int kHTTPaccessPartsSection = 4096;

struct HTTPaccess_Parts {
    HTTPaccess_PartsState state;
    HTTPaccess_PartsResult failure;     // in HTTPaccess_PartsFailed: why
    const HTTPaccess_ByteRange* ranges; // the ranges asked for (borrowed), ascending, disjoint
    int count;
    int64_t total; // every Content-Range must name this total; -1: the first part's total
    char boundary[kHTTPaccessMaxBoundary + 1];
    int boundaryLength;
    char delimiter[kHTTPaccessMaxBoundary + 5]; // CR LF "--" boundary: what ends a part's data
    int delimiterLength;
    unsigned char claimed[kHTTPaccessMaxRanges]; // a part named the range
    int served;                                  // ranges handed on whole
    int parts;                                   // parts whose head was read
    char line[kHTTPaccessPartsLine];             // the line being read
    int lineLength;
    int section;       // bytes of the current preamble, part head or epilogue so far
    int rangeFields;   // Content-Range fields of the current part's head
    int64_t partFirst; // the current part's first and last byte, and the total its head named
    int64_t partLast;
    int64_t partTotal;
    int64_t at;   // the offset in the resource of the part's next byte to hand on or skip
    int64_t rest; // in HTTPaccess_PartsData: bytes of the part's data still to come
    int current;  // the range that at lies in or in front of
    // The last bytes of data that begin a delimiter are held back (they are the delimiter's first
    // held bytes) until a byte shows they do not; a whole delimiter within the data is a part cut
    // short, and its bytes are never handed on.
    int held;
    int matched; // in HTTPaccess_PartsDelimiter: bytes of the delimiter matched behind the data
};

// Reads the boundary parameter of a Content-Type value [value, end) that names
// multipart/byteranges (type and parameter names without regard to case, the value a token or a
// quoted string). Answers its length (1 to kHTTPaccessMaxBoundary) with the boundary and a
// terminator in out, or 0 for another type, no boundary, or a boundary of the wrong length or
// characters.
int HTTPaccess_ParseBoundary(const char* value, const char* end, char* out);

// Starts the reader of a multipart/byteranges body for the ranges asked (ranges[0..count),
// ascending and disjoint, count at most kHTTPaccessMaxRanges; borrowed) with its boundary; total is
// the resource's length every part must name, or -1 for any (the same in every part).
void HTTPaccess_PartsInit(HTTPaccess_Parts* parts, const HTTPaccess_ByteRange* ranges, int count,
                          int64_t total, const char* boundary);

// Starts the reader of a single-part answer whose head's Content-Range is first-last/contentTotal.
// Answers HTTPaccess_PartsMore, or HTTPaccess_PartsBadRange (and the reader has failed) when that
// part is not one asked for.
HTTPaccess_PartsResult HTTPaccess_PartsInitSingle(HTTPaccess_Parts* parts, const HTTPaccess_ByteRange* ranges,
                                                  int count, int64_t total, int64_t first, int64_t last,
                                                  int64_t contentTotal);

// Takes length bytes at data, all of them (the body's framing says where it ends). The bytes asked
// for go to callback in non-empty blocks that lie within [data, data + length) or, for the few
// bytes held back at the end of a part's data, within the reader's record. A part is handed on
// only up to where its data could be cut short: data bytes that turn out to be the delimiter (a
// part shorter than its Content-Range) are never handed on, nor any byte behind them. Answers
// HTTPaccess_PartsMore, or the failure; once failed, the same failure to every push.
HTTPaccess_PartsResult HTTPaccess_PartsPush(HTTPaccess_Parts* parts, const char* data, int length,
                                            HTTPaccess_RangeCallback callback, void* context);

// The body ended: answers HTTPaccess_PartsComplete when the answer was whole (the close delimiter,
// or the single part's last byte, was read), else its failure (HTTPaccess_PartsTruncated when it
// was cut short).
HTTPaccess_PartsResult HTTPaccess_PartsEnd(HTTPaccess_Parts* parts);
