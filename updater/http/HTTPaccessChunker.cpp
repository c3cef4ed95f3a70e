// The chunked decoder (see HTTPaccessChunker.h): one case per state, each taking one byte, except the
// chunk data, which goes on in whole blocks.
#include "updater/http/HTTPaccessChunker.h"

#include <climits>

namespace {

// The white space taken in front of a chunk size.
int IsLeadingBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The value of a hexadecimal digit, or -1.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

HTTPaccess_ChunkResult Fail(HTTPaccess_Chunker* chunker, HTTPaccess_ChunkResult failure)
{
    chunker->state = HTTPaccess_ChunkFailed;
    chunker->failure = failure;
    return failure;
}

void StartSizeLine(HTTPaccess_Chunker* chunker)
{
    chunker->state = HTTPaccess_ChunkSizeLead;
    chunker->lineLength = 0;
    chunker->negative = 0;
    chunker->digits = 0;
    chunker->tooLarge = 0;
    chunker->value = 0;
}

// One more digit of the size; a size beyond an int is refused at the line's end.
void AddDigit(HTTPaccess_Chunker* chunker, int digit)
{
    chunker->digits += 1;
    chunker->state = HTTPaccess_ChunkSizeDigits;
    if (chunker->tooLarge) {
        return;
    }
    int64_t value = static_cast<int64_t>(chunker->value) * 16 + digit;
    if (value > INT_MAX) {
        chunker->tooLarge = 1;
        return;
    }
    chunker->value = static_cast<int>(value);
}

// The LF of a size line: the size decides between the chunk's data and the trailer.
HTTPaccess_ChunkResult EndSizeLine(HTTPaccess_Chunker* chunker)
{
    if (chunker->digits == 0 || chunker->tooLarge || (chunker->negative && chunker->value != 0)) {
        return Fail(chunker, HTTPaccess_ChunkBadSize);
    }
    if (chunker->reporter != nullptr) {
        Report_Trace(chunker->reporter, 0, "C%d", chunker->value);
    }
    chunker->rest = chunker->value;
    chunker->lineLength = 0;
    chunker->state = chunker->value == 0 ? HTTPaccess_ChunkTrailerLine : HTTPaccess_ChunkData;
    return HTTPaccess_ChunkMore;
}

// A byte of a size line other than its LF.
HTTPaccess_ChunkResult SizeByte(HTTPaccess_Chunker* chunker, char c)
{
    chunker->lineLength += 1;
    if (chunker->lineLength >= chunker->lineLimit) {
        return Fail(chunker, HTTPaccess_ChunkBadSize);
    }
    int digit = HexValue(c);
    switch (chunker->state) {
    // White space, then at most one sign.
    case HTTPaccess_ChunkSizeLead:
        if (IsLeadingBlank(c)) {
            break;
        }
        if (c == '+' || c == '-') {
            chunker->negative = c == '-';
            chunker->state = HTTPaccess_ChunkSizeFirst;
            break;
        }
        [[fallthrough]];
    // The first digit; a 0 may be the start of a 0x prefix. Anything else leaves the size without
    // digits.
    case HTTPaccess_ChunkSizeFirst:
        if (c == '0') {
            AddDigit(chunker, 0);
            chunker->state = HTTPaccess_ChunkSizeZero;
        } else if (digit >= 0) {
            AddDigit(chunker, digit);
        } else {
            chunker->state = HTTPaccess_ChunkSizeRest;
        }
        break;
    // A lone 0 so far.
    case HTTPaccess_ChunkSizeZero:
        if (c == 'x' || c == 'X') {
            chunker->state = HTTPaccess_ChunkSizeX;
        } else if (digit >= 0) {
            AddDigit(chunker, digit);
        } else {
            chunker->state = HTTPaccess_ChunkSizeRest;
        }
        break;
    // "0x": a digit makes it a prefix (the value is still 0); anything else ends the size, 0, at the x.
    case HTTPaccess_ChunkSizeX:
    // Within the digits; the first other character ends them.
    case HTTPaccess_ChunkSizeDigits:
        if (digit >= 0) {
            AddDigit(chunker, digit);
        } else {
            chunker->state = HTTPaccess_ChunkSizeRest;
        }
        break;
    // Extensions and anything else up to the LF: not read.
    default:
        break;
    }
    return HTTPaccess_ChunkMore;
}

// A byte of the trailer that does not end it: the trailer is bounded like a size line.
HTTPaccess_ChunkResult TrailerByte(HTTPaccess_Chunker* chunker, HTTPaccess_ChunkState next)
{
    chunker->state = next;
    chunker->lineLength += 1;
    if (chunker->lineLength >= chunker->lineLimit) {
        return Fail(chunker, HTTPaccess_ChunkTrailerTooLong);
    }
    return HTTPaccess_ChunkMore;
}

// One byte in any state but the chunk data.
HTTPaccess_ChunkResult Step(HTTPaccess_Chunker* chunker, char c)
{
    switch (chunker->state) {
    // The size line: its LF ends it.
    case HTTPaccess_ChunkSizeLead:
    case HTTPaccess_ChunkSizeFirst:
    case HTTPaccess_ChunkSizeZero:
    case HTTPaccess_ChunkSizeX:
    case HTTPaccess_ChunkSizeDigits:
    case HTTPaccess_ChunkSizeRest:
        return c == '\n' ? EndSizeLine(chunker) : SizeByte(chunker, c);
    // Behind a chunk's data: CR LF or a lone LF, then the next size line.
    case HTTPaccess_ChunkDataEnd:
        if (c == '\r') {
            chunker->state = HTTPaccess_ChunkDataEndLf;
            return HTTPaccess_ChunkMore;
        }
        [[fallthrough]];
    // The LF of the line end behind the data.
    case HTTPaccess_ChunkDataEndLf:
        if (c != '\n') {
            return Fail(chunker, HTTPaccess_ChunkNoLineEnd);
        }
        StartSizeLine(chunker);
        return HTTPaccess_ChunkMore;
    // The start of a trailer line: an LF here is the empty line, a CR its start.
    case HTTPaccess_ChunkTrailerLine:
        if (c == '\n') {
            chunker->state = HTTPaccess_ChunkDone;
            return HTTPaccess_ChunkComplete;
        }
        return TrailerByte(chunker, c == '\r' ? HTTPaccess_ChunkTrailerCr : HTTPaccess_ChunkTrailerField);
    // A trailer field, skipped up to its LF.
    case HTTPaccess_ChunkTrailerField:
        return TrailerByte(chunker, c == '\n' ? HTTPaccess_ChunkTrailerLine : HTTPaccess_ChunkTrailerField);
    // The CR of the empty line: an LF completes it and is taken (HTTPaccess_ChunkerPush leaves any
    // other byte to what follows the body).
    case HTTPaccess_ChunkTrailerCr:
        chunker->state = HTTPaccess_ChunkDone;
        return HTTPaccess_ChunkComplete;
    // The chunk data goes on in blocks (see the push); done and failed take nothing.
    case HTTPaccess_ChunkData:
    case HTTPaccess_ChunkDone:
    case HTTPaccess_ChunkFailed:
        break;
    }
    return HTTPaccess_ChunkMore;
}

} // namespace

void HTTPaccess_ChunkerInit(HTTPaccess_Chunker* chunker, int lineLimit, Reporter* reporter)
{
    StartSizeLine(chunker);
    chunker->failure = HTTPaccess_ChunkMore;
    chunker->lineLimit = lineLimit;
    chunker->rest = 0;
    chunker->reporter = reporter;
}

HTTPaccess_ChunkResult HTTPaccess_ChunkerPush(HTTPaccess_Chunker* chunker, const char* data, int length,
                                              int* used, HTTPaccess_BodyCallback callback, void* context)
{
    *used = 0;
    if (chunker->state == HTTPaccess_ChunkFailed) {
        return chunker->failure;
    }
    if (chunker->state == HTTPaccess_ChunkDone) {
        return HTTPaccess_ChunkComplete;
    }
    int at = 0;
    while (at < length) {
        if (chunker->state == HTTPaccess_ChunkData) {
            int part = length - at < chunker->rest ? length - at : chunker->rest;
            if (callback(context, data + at, part) != 0) {
                *used = at;
                return Fail(chunker, HTTPaccess_ChunkRefused);
            }
            chunker->rest -= part;
            at += part;
            if (chunker->rest == 0) {
                chunker->state = HTTPaccess_ChunkDataEnd;
            }
            continue;
        }
        // The byte behind the CR of the trailer's empty line is taken only when it is that line's LF.
        bool taken = chunker->state != HTTPaccess_ChunkTrailerCr || data[at] == '\n';
        HTTPaccess_ChunkResult result = Step(chunker, data[at]);
        if (taken) {
            at += 1;
        }
        if (result != HTTPaccess_ChunkMore) {
            *used = at;
            return result;
        }
    }
    *used = at;
    return HTTPaccess_ChunkMore;
}

int HTTPaccess_ChunkerInTrailer(const HTTPaccess_Chunker* chunker)
{
    return chunker->state == HTTPaccess_ChunkTrailerLine || chunker->state == HTTPaccess_ChunkTrailerField ||
           chunker->state == HTTPaccess_ChunkTrailerCr;
}
