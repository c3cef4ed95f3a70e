// The decoder of a chunked body (RFC 9112 section 7.1) as a push parser over bytes: it owns no buffer
// and no transport, so the body reader, its tests and the fuzz target feed it the same way. It hands
// the chunks' data to a body callback and tells where the body, trailer included, ends.
#pragma once

#include "updater/http/HTTPaccess.h"

// Where the decoder stands between two pushes.
enum HTTPaccess_ChunkState {
    HTTPaccess_ChunkSizeLead,   // white space in front of a chunk size, or its sign
    HTTPaccess_ChunkSizeFirst,  // behind the sign: the first digit is due
    HTTPaccess_ChunkSizeZero,   // the size so far is a lone 0: an x may make it a 0x prefix
    HTTPaccess_ChunkSizeX,      // "0x" so far: a digit takes it as a prefix, anything else ends the size at 0
    HTTPaccess_ChunkSizeDigits, // within the size's hexadecimal digits
    HTTPaccess_ChunkSizeRest,   // behind the size (extensions and all) up to the line's LF
    HTTPaccess_ChunkData,       // rest bytes of the current chunk are still to be handed on
    HTTPaccess_ChunkDataEnd,    // the line end behind a chunk's data is due
    HTTPaccess_ChunkDataEndLf,  // the CR of that line end arrived: its LF is due
    HTTPaccess_ChunkTrailerLine,  // at the start of a trailer line: an empty one ends the body
    HTTPaccess_ChunkTrailerField, // within a trailer field, up to its LF
    HTTPaccess_ChunkTrailerCr,    // the empty line began with a CR: an LF behind it belongs to it
    HTTPaccess_ChunkDone,         // the body is complete
    HTTPaccess_ChunkFailed,       // the body is broken; failure says how, for every later push too
};

// The answer of a push.
enum HTTPaccess_ChunkResult {
    HTTPaccess_ChunkMore,           // every byte was taken: push the next ones
    HTTPaccess_ChunkComplete,       // the body ended; *used bytes were taken, the rest follows the body
    HTTPaccess_ChunkBadSize,        // a size line without digits, negative, too large or too long
    HTTPaccess_ChunkNoLineEnd,      // a chunk's data is not followed by CR LF or LF
    HTTPaccess_ChunkTrailerTooLong, // the trailer grew to the line limit without its empty line
    HTTPaccess_ChunkRefused,        // the callback refused a block
};

struct HTTPaccess_Chunker {
    HTTPaccess_ChunkState state;
    HTTPaccess_ChunkResult failure; // in HTTPaccess_ChunkFailed: why
    int lineLimit;                  // a size line, or the trailer, reaching this many bytes is refused
    int lineLength;     // bytes of the current size line (without its LF), or of the trailer so far
    int negative;       // the size has a '-' in front
    int digits;         // digits of the size so far
    int tooLarge;       // the size does not fit an int
    int value;          // the size so far
    int rest;           // in HTTPaccess_ChunkData: bytes of the chunk not yet handed on
    Reporter* reporter; // the "C%d" trace of each size (-v); may be nullptr
};

// Starts the decoder at the first chunk-size line. lineLimit is the longest size line plus one (and
// the longest trailer) taken, so that a peer cannot make a line of any length; the body reader uses
// its buffer's size, the bound of a line it would have to hold whole.
void HTTPaccess_ChunkerInit(HTTPaccess_Chunker* chunker, int lineLimit, Reporter* reporter);

// Takes length bytes at data: the chunks' data goes to callback in non-empty blocks that lie within
// [data, data + length). *used gets the number of bytes taken: all of them unless the body completed
// (then the rest belongs to whatever follows the body) or failed. Once failed, the decoder answers
// the same failure to every push; once complete, HTTPaccess_ChunkComplete with nothing taken.
// A size line is read as a hexadecimal number: leading white space, an optional sign and an optional
// 0x are taken, the digits end at the first other character (so extensions are ignored); it is
// refused at its LF when it has no digits, is negative or does not fit an int. Behind each chunk's
// data CR LF or a lone LF is due. The trailer's fields are skipped up to the empty line (CR LF, LF,
// or a lone CR).
HTTPaccess_ChunkResult HTTPaccess_ChunkerPush(HTTPaccess_Chunker* chunker, const char* data, int length,
                                              int* used, HTTPaccess_BodyCallback callback, void* context);

// Whether the decoder is within the trailer: the last chunk's size line has been taken.
int HTTPaccess_ChunkerInTrailer(const HTTPaccess_Chunker* chunker);
