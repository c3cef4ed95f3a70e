// One GET as a stream of an HTTP/2 connection (see HTTPaccessH2Stream.h).
#include "updater/http/HTTPaccessH2Stream.h"

#include "updater/http/HTTPaccessH2Session.h"
#include "updater/http/HTTPaccessReason.h"

#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Carries a GET over a shared HTTP/2 session for a lane that works with HTTP/1.1 text.
// HTTPaccess_H2Request turns the head text into fields, submits them and waits until the answer's
// head has replaced the request in the same buffer. HTTPaccess_H2ReadBody then moves body bytes
// from the stream to the callback. HTTPaccess_H2EndStream must follow, after an error too, because
// nothing else here frees the stream. Once submitted, the stream's progress is read under the
// session's mutex, while the callback runs without it. Success is a null return, failure one of
// these constant texts.
const char kExcessiveHead[] = "E-1-HTTPaccess_ReadHead. Excessive response header\n";
const char kReadError[] = "E-3-HTTPaccess_ReadHead. read error\n";
const char kNoStream[] = "E-3-HTTPaccess_SendRequest. HTTP/1.1 write error";
const char kCallbackError[] = "E-2-HTTPaccess_ReadBody callback error";
const char kBodyCut[] = "E-3-HTTPaccess_ReadBody connection closed before end of body";

// A lane takes its body's bytes once this many wait (or the stream ended): blocks of the size the
// HTTP/1.1 path receives into, well below the stream's window, so that the window never closes
// on bytes the lane waits for.
constexpr size_t kTakeAtLeast = 128 * 1024;

// Fields of HTTP/1.1 that are the connection's own and have no place in an HTTP/2 request.
const char* const kHopFields[] = {
    "host", "content-length", "connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade",
    "te"};

// The comparison is exact, so the name must already be lowercase: "Connection" would slip through
// where "connection" is caught.
bool IsHopField(const std::string& name)
{
    for (const char* field : kHopFields) {
        if (name == field) {
            return true;
        }
    }
    return false;
}

// The stream's fields from the request head text: the request line gives :method and :path, Host
// gives :authority, every other field (lowercased) stands as it is, but for those of the connection.
// Answers false for a head of another shape.
bool ReadRequestHead(const char* text, std::vector<std::string>* names, std::vector<std::string>* values)
{
    const char* lineEnd = strstr(text, "\r\n");
    const char* space = strchr(text, ' ');
    // A first space beyond the first line end would make the length given to memchr below wrap
    // around to a huge size.
    if (lineEnd == nullptr || space == nullptr || space > lineEnd) {
        return false;
    }
    const char* target = space + 1;
    const char* targetEnd =
        static_cast<const char*>(memchr(target, ' ', static_cast<size_t>(lineEnd - target)));
    if (targetEnd == nullptr) {
        return false;
    }
    // HTTP/2 wants the pseudo-header fields ahead of the ordinary ones, so :authority gets its
    // slot now, empty, and is filled when Host turns up, wherever it stands. "GET /a HTTP/1.1"
    // gives :method GET and :path /a.
    names->assign({":method", ":scheme", ":authority", ":path"});
    values->assign({std::string(text, space), "https", "", std::string(target, targetEnd)});
    for (const char* line = lineEnd + 2; strncmp(line, "\r\n", 2) != 0 && *line != '\0';) {
        const char* end = strstr(line, "\r\n");
        const char* colon =
            static_cast<const char*>(memchr(line, ':', end != nullptr ? static_cast<size_t>(end - line) : 0));
        if (end == nullptr || colon == nullptr) {
            return false;
        }
        std::string name(line, colon);
        // HTTP/2 forbids uppercase letters in field names, and the comparisons below rely on
        // lowercase too.
        for (char& c : name) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        const char* value = colon + 1;
        while (value < end && (*value == ' ' || *value == '\t')) {
            ++value;
        }
        if (name == "host") {
            (*values)[2].assign(value, end);
        } else if (!IsHopField(name)) {
            names->push_back(name);
            values->emplace_back(value, end);
        }
        line = end + 2;
    }
    // A head without Host, or with an empty one, is refused here.
    return !(*values)[2].empty();
}

// Takes the bytes the stream's buffer holds, giving their window back.
void Take(HTTPaccess_H2Session* session, HTTPaccess_H2Stream* stream, std::vector<char>* into,
          std::unique_lock<std::mutex>& lock)
{
    // The swap copies no bytes while the mutex is held, and leaves the stream the lane's emptied
    // vector to fill next.
    into->clear();
    into->swap(stream->data);
    if (!into->empty()) {
        // Connection and stream windows are counted separately, so both get the credit; the kick
        // then lets the window updates leave even if this lane does not wait again soon.
        nghttp2_session_consume_connection(session->ng, into->size());
        nghttp2_session_consume_stream(session->ng, stream->id, into->size());
        HTTPaccess_H2Kick(session, lock);
    }
}

// The body's bytes to the callback: through the consumer's lent blocks when it lends them.
int Deliver(HTTPaccess* http, const std::vector<char>& bytes, HTTPaccess_BodyCallback callback, void* context)
{
    const HTTPaccess_BodyBlocks* lender = http->bodyBlocks;
    size_t at = 0;
    while (at < bytes.size()) {
        int capacity = 0;
        char* block = lender != nullptr ? lender->Lend(lender->context, &capacity) : nullptr;
        size_t left = bytes.size() - at;
        // The callback takes an int, so a piece stops at 1 GiB, and a lent block may cut it
        // further: 131072 bytes through blocks of 65536 take two rounds. When no block is lent,
        // the callback gets the vector's own bytes.
        size_t size = left < (1u << 30) ? left : (1u << 30);
        const char* data = bytes.data() + at;
        if (block != nullptr && capacity > 0) {
            size = size < static_cast<size_t>(capacity) ? size : static_cast<size_t>(capacity);
            memcpy(block, data, size);
            data = block;
        }
        if (callback(context, data, static_cast<int>(size)) != 0) {
            return -1;
        }
        at += size;
    }
    return 0;
}

// The connection's reason, for the last-error record of the lane whose stream it ended.
void NoteReason(HTTPaccess* http, const HTTPaccess_H2Session* session)
{
    // A stream that was reset on a live connection leaves the record's reason untouched.
    if (session->failed && session->hasReason) {
        HTTPaccess_SetReason(http, session->reason, nullptr);
    }
}

} // namespace

const char* HTTPaccess_H2Request(HTTPaccess* http, HTTPaccess_H2Session* session, int* headLength, int* code,
                                 bool* refused)
{
    *refused = false;
    std::vector<std::string> names;
    std::vector<std::string> values;
    std::vector<nghttp2_nv> fields;
    HTTPaccess_H2Stream* stream = nullptr;
    try {
        if (!ReadRequestHead(http->conn.buf, &names, &values)) {
            return kNoStream;
        }
        for (size_t i = 0; i < names.size(); ++i) {
            // These entries point into the strings, which must stay unchanged until the submit;
            // without the no-copy flags nghttp2 makes its own copies there.
            fields.push_back({reinterpret_cast<uint8_t*>(&names[i][0]),
                              reinterpret_cast<uint8_t*>(&values[i][0]), names[i].size(), values[i].size(),
                              NGHTTP2_NV_FLAG_NONE});
        }
        stream = new HTTPaccess_H2Stream();
    } catch (const std::bad_alloc&) {
        return kNoStream;
    }
    stream->session = session;
    stream->head = http->conn.buf;
    stream->headCapacity = http->conn.bufSize;
    // Attached before anything can fail below, so that HTTPaccess_H2EndStream finds the stream on
    // each later return.
    http->h2.stream = stream;
    http->conn.count = 0;

    std::unique_lock<std::mutex> lock(session->mutex);
    if (session->failed) {
        NoteReason(http, session);
        return kReadError;
    }
    int32_t id = nghttp2_submit_request(session->ng, nullptr, fields.data(), fields.size(), nullptr, stream);
    if (id < 0) {
        return kNoStream;
    }
    stream->id = id;
    session->lastActivity = std::chrono::steady_clock::now();
    // If another lane is pumping, it may be asleep waiting for bytes; without the kick the request
    // could stay queued while this lane waits for its answer.
    HTTPaccess_H2Kick(session, lock);
    HTTPaccess_H2Await(session, &stream->wake, lock,
                       [stream] { return stream->headDone || stream->headTooLarge || stream->closed; });
    if (stream->headTooLarge) {
        return kExcessiveHead;
    }
    // The wait also ends when the session fails, so the stream may not be closed here; its error
    // code counts only if it is.
    if (!stream->headDone) {
        *refused = stream->closed && stream->errorCode == NGHTTP2_REFUSED_STREAM;
        NoteReason(http, session);
        return kReadError;
    }
    *headLength = stream->headLength - 2;
    *code = stream->status;
    // The count includes the empty line, *headLength does not: "HTTP/2 200" without fields makes
    // 14 bytes, so 14 and 12.
    http->conn.count = stream->headLength;
    http->conn.keepAlive = 1;
    return nullptr;
}

const char* HTTPaccess_H2ReadBody(HTTPaccess* http, HTTPaccess_BodyCallback callback, void* context)
{
    HTTPaccess_H2Stream* stream = http->h2.stream;
    HTTPaccess_H2Session* session = stream->session;
    std::vector<char> bytes;
    for (;;) {
        bool ended = false;
        bool complete = false;
        {
            std::unique_lock<std::mutex> lock(session->mutex);
            HTTPaccess_H2Await(session, &stream->wake, lock,
                               [stream] { return stream->data.size() >= kTakeAtLeast || stream->closed; });
            Take(session, stream, &bytes, lock);
            // A failed session ends the loop even if the stream was never marked closed; a stream
            // that closed without error beforehand still counts as complete.
            ended = stream->closed || session->failed;
            complete = stream->closed && stream->errorCode == NGHTTP2_NO_ERROR;
            if (ended && !complete) {
                NoteReason(http, session);
            }
        }
        // Delivered before the end is judged, so bytes received ahead of a cut still reach the
        // callback, and without the mutex, so a slow consumer does not hold up other lanes.
        if (Deliver(http, bytes, callback, context) != 0) {
            return kCallbackError;
        }
        if (ended) {
            return complete ? nullptr : kBodyCut;
        }
    }
}

HTTPaccess_H2Session* HTTPaccess_H2EndStream(HTTPaccess* http)
{
    HTTPaccess_H2Stream* stream = http->h2.stream;
    if (stream == nullptr) {
        return nullptr;
    }
    http->h2.stream = nullptr;
    HTTPaccess_H2Session* session = stream->session;
    {
        std::unique_lock<std::mutex> lock(session->mutex);
        // An id of 0 means nghttp2 never learned of this stream, so there is nothing to undo.
        if (stream->id > 0) {
            if (!stream->closed && !session->failed) {
                nghttp2_submit_rst_stream(session->ng, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_CANCEL);
            }
            // The session outlives the stream, so its pointer must be gone from nghttp2 before the
            // delete below.
            nghttp2_session_set_stream_user_data(session->ng, stream->id, nullptr);
            // Untaken bytes still occupy the window shared with the other streams; dropping them
            // without this credit would shrink it for every lane.
            if (!stream->data.empty()) {
                nghttp2_session_consume_connection(session->ng, stream->data.size());
            }
            HTTPaccess_H2Kick(session, lock);
        }
    }
    delete stream;
    return session;
}
