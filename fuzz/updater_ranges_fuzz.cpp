// libFuzzer target for the reader of 206 answers to lists of ranges: multipart/byteranges bodies and
// single parts pushed to the reader whole and in fuzzer-chosen pieces, which must come to the same
// end with the same bytes, and whole answers (head and body) through HTTPaccess_GetRanges over a
// transport that cuts the stream into receives of fuzzer-chosen sizes. Every byte handed on must lie
// within a range asked for, at the next offset of that range, from the bytes pushed (or the reader's
// own record).
//
// Input: byte 0 chooses the mode (bit 0: a single part rather than multipart; bit 1: the stream is
// a whole answer for HTTPaccess_GetRanges instead), bytes 1..4 seed the piece sizes, byte 5 the
// number of ranges (1 to 8), then two bytes per range (the gap in front of it and its length less
// one); the rest is the stream. The multipart boundary is "B0undary"; a single part runs from the
// first range's first byte to the last range's last, of a resource of 1 MiB.
#include "updater/http/HTTPaccess.h"
#include "updater/http/HTTPaccessByteRanges.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int64_t kTotal = 1 << 20;

struct Sink {
    const std::vector<HTTPaccess_ByteRange>* ranges;
    std::vector<std::string> bytes;
    const char* pieceStart;
    const char* pieceEnd;
    const HTTPaccess_Parts* parts; // the reader whose record may hold the bytes (nullptr: any)
};

int Collect(void* context, int index, int64_t offset, const char* data, int length)
{
    Sink* sink = static_cast<Sink*>(context);
    if (index < 0 || index >= static_cast<int>(sink->ranges->size()) || length <= 0) {
        __builtin_trap();
    }
    const HTTPaccess_ByteRange& range = (*sink->ranges)[static_cast<size_t>(index)];
    std::string& got = sink->bytes[static_cast<size_t>(index)];
    if (offset != static_cast<int64_t>(got.size()) || range.first + offset + length > range.last + 1) {
        __builtin_trap();
    }
    const char* record = reinterpret_cast<const char*>(sink->parts);
    bool inPiece =
        sink->pieceStart == nullptr || (data >= sink->pieceStart && data + length <= sink->pieceEnd);
    bool inRecord = record != nullptr && data >= record && data + length <= record + sizeof(HTTPaccess_Parts);
    if (!inPiece && !inRecord) {
        __builtin_trap();
    }
    got.append(data, static_cast<size_t>(length));
    return 0;
}

uint32_t Next(uint32_t* state)
{
    *state ^= *state << 13;
    *state ^= *state >> 17;
    *state ^= *state << 5;
    return *state;
}

struct Read {
    HTTPaccess_PartsResult result;
    int served;
    std::vector<std::string> bytes;
};

// Pushes the stream to a reader in pieces of the sizes the state chooses (state 0: in one push).
Read Push(const std::vector<HTTPaccess_ByteRange>& ranges, bool single, const char* data, size_t size,
          uint32_t state)
{
    HTTPaccess_Parts parts;
    Sink sink = {&ranges, std::vector<std::string>(ranges.size()), nullptr, nullptr, &parts};
    const int count = static_cast<int>(ranges.size());
    HTTPaccess_PartsResult result = HTTPaccess_PartsMore;
    if (single) {
        result = HTTPaccess_PartsInitSingle(&parts, ranges.data(), count, kTotal, ranges.front().first,
                                            ranges.back().last, kTotal);
    } else {
        HTTPaccess_PartsInit(&parts, ranges.data(), count, kTotal, "B0undary");
    }
    for (size_t at = 0; result == HTTPaccess_PartsMore && at < size;) {
        size_t piece = size - at;
        if (state != 0) {
            size_t want = 1 + Next(&state) % 97;
            piece = want < piece ? want : piece;
        }
        sink.pieceStart = data + at;
        sink.pieceEnd = data + at + piece;
        result = HTTPaccess_PartsPush(&parts, data + at, static_cast<int>(piece), Collect, &sink);
        at += piece;
    }
    if (result == HTTPaccess_PartsMore) {
        result = HTTPaccess_PartsEnd(&parts);
    }
    int whole = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        whole += static_cast<int64_t>(sink.bytes[i].size()) == ranges[i].last - ranges[i].first + 1;
    }
    if (whole != parts.served || (result == HTTPaccess_PartsComplete && parts.served == 0)) {
        __builtin_trap();
    }
    return {result, parts.served, sink.bytes};
}

struct Stream {
    const char* data;
    size_t size;
    size_t at;
    uint32_t state;
};

int Send(void*, SOCKET, const char*, int length)
{
    return length;
}

int Receive(void* context, SOCKET, char* data, int length)
{
    Stream* stream = static_cast<Stream*>(context);
    if (length <= 0) {
        __builtin_trap();
    }
    if (stream->at >= stream->size) {
        return 0;
    }
    size_t want = (Next(&stream->state) & 7) == 0 ? static_cast<size_t>(length) : 1 + stream->state % 64;
    size_t n = want < stream->size - stream->at ? want : stream->size - stream->at;
    n = n < static_cast<size_t>(length) ? n : static_cast<size_t>(length);
    memcpy(data, stream->data + stream->at, n);
    stream->at += n;
    return static_cast<int>(n);
}

// The stream as the whole answer to a request for the ranges.
void GetRanges(const std::vector<HTTPaccess_ByteRange>& ranges, const char* data, size_t size, uint32_t state)
{
    Stream stream = {data, size, 0, state | 1};
    HTTPaccess_Transport transport = {Send, Receive, &stream};
    static char buffer[4096];
    static Reporter reporter;
    Reporter_Init(&reporter, 0, 0);
    HTTPaccess http;
    HTTPaccess_Init(&http, buffer, sizeof buffer);
    http.reporter = &reporter;
    // A retry opens a new connection: to a loopback port that refuses it at once, never a lookup.
    http.target.host = "127.0.0.1";
    http.target.port = 9;
    http.conn.transport = &transport;
    http.conn.sock = 100;
    http.conn.keepAlive = 1;
    const HTTPaccess_Request request = {kTotal, 0, (state & 2) ? "\"v\"" : nullptr, nullptr};
    Sink sink = {&ranges, std::vector<std::string>(ranges.size()), nullptr, nullptr, nullptr};
    HTTPaccess_RangesResult result;
    const char* error = HTTPaccess_GetRanges(&http, "f", &request, ranges.data(),
                                             static_cast<int>(ranges.size()), Collect, &sink, &result);
    int whole = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        whole += static_cast<int64_t>(sink.bytes[i].size()) == ranges[i].last - ranges[i].first + 1;
    }
    if ((error == nullptr) != (result.answer == HTTPaccess_RangesServed) ||
        (error == nullptr && whole != static_cast<int>(ranges.size())) || stream.at > stream.size) {
        __builtin_trap();
    }
    http.conn.sock = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6) {
        return 0;
    }
    const bool single = data[0] & 1;
    const bool whole = data[0] & 2;
    uint32_t state = 0;
    memcpy(&state, data + 1, 4);
    state |= 1;
    size_t count = 1 + data[5] % 8;
    size_t at = 6;
    std::vector<HTTPaccess_ByteRange> ranges;
    int64_t next = 0;
    for (size_t i = 0; i < count && at + 2 <= size; ++i, at += 2) {
        int64_t first = next + data[at];
        int64_t last = first + data[at + 1];
        ranges.push_back({first, last});
        next = last + 1;
    }
    if (ranges.empty()) {
        return 0;
    }
    const char* stream = reinterpret_cast<const char*>(data + at);
    size_t length = size - at;
    if (whole) {
        GetRanges(ranges, stream, length, state);
        return 0;
    }
    Read one = Push(ranges, single, stream, length, 0);
    Read cut = Push(ranges, single, stream, length, state);
    if (one.result != cut.result || one.served != cut.served || one.bytes != cut.bytes) {
        __builtin_trap();
    }
    return 0;
}
