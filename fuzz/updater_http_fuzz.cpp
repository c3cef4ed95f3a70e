// libFuzzer target for the HTTP module's response side: the head reader and its interpretation (with
// the validator and the Content-Range check of a partial answer), and the body readers (fixed length, chunked
// with its trailer, until close), fed through a transport that cuts the stream into receives of fuzzer-chosen
// sizes. Every stream is also offered as a proxy's answer to CONNECT, whose reader must stop at the answer's
// end, and pushed to the chunked decoder alone, without a transport, whole and in fuzzer-chosen pieces,
// which must come to the same end.
//
// Input: byte 0 chooses the mode (low two bits: whole response after any interim answers, chunked body alone,
// fixed-length body alone, until-close body alone), whether the end of the stream is a close or a receive
// failure (bit 2), whether the request was HTTP/1.1 (bit 3) and the buffer size (high bits);
// bytes 1..4 seed the receive sizes; the rest is the stream.
#include "updater/http/HTTPaccess.h"
#include "updater/http/HTTPaccessChunker.h"
#include "updater/http/HTTPaccessResponse.h"
#include "updater/http/HTTPaccessTunnel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Stream {
    const uint8_t* data;
    size_t size;
    size_t at;
    uint32_t state;
    int endResult;
};

int Send(void*, SOCKET, const char*, int length)
{
    return length;
}

// Receives up to a pseudo-random number of bytes (1 to 64, or everything that fits), never more
// than asked for.
int Receive(void* context, SOCKET, char* data, int length)
{
    Stream* stream = static_cast<Stream*>(context);
    if (length <= 0) {
        __builtin_trap();
    }
    if (stream->at >= stream->size) {
        return stream->endResult;
    }
    stream->state ^= stream->state << 13;
    stream->state ^= stream->state >> 17;
    stream->state ^= stream->state << 5;
    size_t want = (stream->state & 7) == 0 ? static_cast<size_t>(length) : 1 + (stream->state >> 8) % 64;
    size_t left = stream->size - stream->at;
    size_t n = want < left ? want : left;
    if (n > static_cast<size_t>(length)) {
        n = static_cast<size_t>(length);
    }
    memcpy(data, stream->data + stream->at, n);
    stream->at += n;
    return static_cast<int>(n);
}

struct Sink {
    const char* bufStart;
    const char* bufEnd;
};

// Every block is non-empty and lies either inside the record's buffer or in the module's own body
// block (fixed-length and until-close bodies are received there); every byte of it is read, so the
// sanitizer sees a block that reaches past its storage.
int Collect(void* context, const char* data, int length)
{
    constexpr int kLargestBodyBlock = 128 * 1024;
    Sink* sink = static_cast<Sink*>(context);
    bool inBuffer = data >= sink->bufStart && data + length <= sink->bufEnd;
    if (length <= 0 || (!inBuffer && length > kLargestBodyBlock)) {
        __builtin_trap();
    }
    volatile unsigned char sum = 0;
    for (int i = 0; i < length; ++i) {
        sum = static_cast<unsigned char>(sum + static_cast<unsigned char>(data[i]));
    }
    return 0;
}

// The stream as a proxy's answer to CONNECT: the reader takes at most the answer's head and never
// more than the stream holds.
void OfferAsTunnelAnswer(const uint8_t* data, size_t size, uint32_t state, int endResult)
{
    Stream answer = {data, size, 0, state, endResult};
    HTTPaccess_Transport transport = {Send, Receive, &answer};
    char buffer[64];
    HTTPaccess tunnel;
    HTTPaccess_Init(&tunnel, buffer, sizeof buffer);
    tunnel.target.host = "origin.test";
    tunnel.target.port = 443;
    tunnel.target.secure = 1;
    tunnel.conn.transport = &transport;
    tunnel.conn.sock = 100;
    const char* error = HTTPaccess_OpenTunnel(&tunnel);
    if (answer.at > answer.size || (error == nullptr && answer.at < 7)) {
        __builtin_trap();
    }
}

// The validator is kept only as printable text within the record; the range check reads the head
// alone, whatever the range asked for.
void CheckRangeFields(HTTPaccess* http, int headLength, uint32_t state)
{
    HTTPaccess_Response response;
    HTTPaccess_ReadValidator(http, headLength, &response);
    size_t length = strnlen(response.validator, sizeof response.validator);
    if (length >= sizeof response.validator) {
        __builtin_trap();
    }
    for (size_t i = 0; i < length; ++i) {
        if (response.validator[i] < ' ' || response.validator[i] > '~') {
            __builtin_trap();
        }
    }
    HTTPaccess_Request request = {0, state % 4096, "\"v\"", nullptr};
    request.expectedLength = request.rangeFrom + 1 + (state >> 12) % 65536;
    HTTPaccess_RangeMatches(http, &request, headLength);
}

// What the chunked decoder made of a stream.
struct Decoded {
    HTTPaccess_ChunkResult result;
    size_t taken; // bytes taken before it answered other than More (or all of them)
    std::string body;
};

int Append(void* context, const char* data, int length)
{
    if (length <= 0) {
        __builtin_trap();
    }
    static_cast<std::string*>(context)->append(data, static_cast<size_t>(length));
    return 0;
}

// Pushes the stream to a decoder in pieces of the sizes the state chooses (state 0: in one push).
Decoded Decode(const uint8_t* data, size_t size, int lineLimit, uint32_t state)
{
    HTTPaccess_Chunker chunker;
    HTTPaccess_ChunkerInit(&chunker, lineLimit, nullptr);
    Decoded decoded = {HTTPaccess_ChunkMore, 0, std::string()};
    const char* bytes = reinterpret_cast<const char*>(data);
    do {
        size_t piece = size - decoded.taken;
        if (state != 0) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            size_t want = 1 + (state >> 8) % 64;
            piece = want < piece ? want : piece;
        }
        int used = -1;
        decoded.result = HTTPaccess_ChunkerPush(&chunker, bytes + decoded.taken, static_cast<int>(piece),
                                                &used, Append, &decoded.body);
        bool allTaken = used >= 0 && static_cast<size_t>(used) == piece;
        if (used < 0 || static_cast<size_t>(used) > piece ||
            (decoded.result == HTTPaccess_ChunkMore && !allTaken)) {
            __builtin_trap();
        }
        decoded.taken += static_cast<size_t>(used);
    } while (decoded.result == HTTPaccess_ChunkMore && decoded.taken < size);
    return decoded;
}

// The chunked decoder without a transport: however the stream is cut, it hands on the same body, ends
// at the same byte and gives the same answer as when it is pushed whole.
void DecodeChunked(const uint8_t* data, size_t size, int lineLimit, uint32_t state)
{
    Decoded whole = Decode(data, size, lineLimit, 0);
    Decoded cut = Decode(data, size, lineLimit, state);
    if (whole.result != cut.result || whole.taken != cut.taken || whole.body != cut.body) {
        __builtin_trap();
    }
    if (whole.body.size() > size) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5) {
        return 0;
    }
    const int mode = data[0] & 3;
    const int bufSize = (data[0] >> 4) == 0 ? 8192 : 16 * (data[0] >> 4) + 48;
    Stream stream = {data + 5, size - 5, 0, 0, (data[0] & 4) ? -1 : 0};
    memcpy(&stream.state, data + 1, 4);
    stream.state |= 1;
    OfferAsTunnelAnswer(stream.data, stream.size, stream.state, stream.endResult);
    DecodeChunked(stream.data, stream.size, bufSize, stream.state);
    HTTPaccess_Transport transport = {Send, Receive, &stream};

    std::vector<char> buffer(static_cast<size_t>(bufSize));
    HTTPaccess http;
    HTTPaccess_Init(&http, buffer.data(), bufSize);
    http.conn.transport = &transport;
    http.conn.sock = 100;
    http.http11 = (data[0] & 8) ? 1 : 0;
    Sink sink = {buffer.data(), buffer.data() + bufSize};

    if (mode == 0) {
        int headLength = 0;
        // Interim answers (a status of 1xx) are dropped and the next head read, as a retrieval does.
        for (int interim = 0;; ++interim) {
            if (HTTPaccess_ReadHead(&http, &headLength) != nullptr) {
                return 0;
            }
            if (headLength < 0 || headLength >= http.conn.count || http.conn.count > bufSize) {
                __builtin_trap();
            }
            HTTPaccess_HasContentCoding(&http, headLength);
            CheckRangeFields(&http, headLength, stream.state);
            bool isInterim = http.conn.count > 9 && http.conn.buf[8] == ' ' && http.conn.buf[9] == '1';
            if (!isInterim || interim >= 16) {
                break;
            }
            int before = http.conn.count;
            HTTPaccess_DropHead(&http, headLength);
            if (http.conn.count < 0 || http.conn.count >= before) {
                __builtin_trap();
            }
        }
        if (HTTPaccess_ProcessHead(&http, headLength) != nullptr) {
            return 0;
        }
        int start = HTTPaccess_BodyStart(&http, headLength);
        if (start > http.conn.count) {
            __builtin_trap();
        }
        memmove(http.conn.buf, http.conn.buf + start, static_cast<size_t>(http.conn.count - start));
        http.conn.count -= start;
    } else {
        http.response.bodyLength =
            mode == 1 ? -1 : (mode == 2 ? static_cast<int32_t>(stream.state % 100000) : -2);
    }
    HTTPaccess_ReadBody(&http, Collect, &sink);
    if (http.conn.count < 0 || http.conn.count > bufSize) {
        __builtin_trap();
    }
    return 0;
}
