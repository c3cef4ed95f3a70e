// One HTTP/2 connection (see HTTPaccessH2Session.h): the nghttp2 session with its callbacks, the
// turn of the lane that pumps the connection, and its failure.
#include "updater/http/HTTPaccessH2Session.h"

#include "updater/http/HTTPaccessConn.h"
#include "updater/http/HTTPaccessTls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kInboundBlockSize = 256 * 1024;

HTTPaccess_H2Stream* StreamOf(HTTPaccess_H2Session* session, int32_t id)
{
    return static_cast<HTTPaccess_H2Stream*>(nghttp2_session_get_stream_user_data(session->ng, id));
}

void WakeAll(HTTPaccess_H2Session* session)
{
    for (std::condition_variable* wake : session->waiting) {
        wake->notify_one();
    }
}

// The connection is gone (kind: why, in the last-error record's words, when known). Every lane
// waiting on it sees the failure.
void Fail(HTTPaccess_H2Session* session, bool known, HTTPaccess_ReasonKind kind)
{
    if (!session->failed && known) {
        session->hasReason = true;
        session->reason = kind;
    }
    session->failed = true;
    WakeAll(session);
}

// Counts a pump's wait and the bytes it brought into the window of the lowest rate; answers false
// when a whole window of waiting brought less than the lowest rate (a new window starts otherwise).
// A server that trickles its answers never falls silent for the time-out.
bool FastEnough(HTTPaccess_H2Session* session, std::chrono::steady_clock::time_point began, int received)
{
    int lowest = 0;
    int windowMs = 0;
    Socket_GetLowSpeed(&lowest, &windowMs);
    session->rateMs +=
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
            .count();
    session->rateBytes += received > 0 ? received : 0;
    if (lowest <= 0 || windowMs <= 0 || session->rateMs < windowMs) {
        return true;
    }
    bool fast = session->rateBytes * 1000 >= static_cast<long long>(lowest) * session->rateMs;
    session->rateMs = 0;
    session->rateBytes = 0;
    return fast;
}

// --- nghttp2's callbacks (the mutex is held) ------------------------------------------------------

ssize_t OnSend(nghttp2_session*, const uint8_t* data, size_t length, int, void* user)
{
    HTTPaccess_H2Session* session = static_cast<HTTPaccess_H2Session*>(user);
    int size = length > 1 << 30 ? 1 << 30 : static_cast<int>(length);
    if (HTTPaccess_ConnSend(&session->io, reinterpret_cast<const char*>(data), size) != size) {
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return size;
}

// Appends text to the stream's head; false when it does not fit (with room for the empty line).
bool AppendHead(HTTPaccess_H2Stream* stream, const char* text, size_t length)
{
    if (length + 3 > static_cast<size_t>(stream->headCapacity - stream->headLength)) {
        return false;
    }
    memcpy(stream->head + stream->headLength, text, length);
    stream->headLength += static_cast<int>(length);
    return true;
}

int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user)
{
    HTTPaccess_H2Session* session = static_cast<HTTPaccess_H2Session*>(user);
    HTTPaccess_H2Stream* stream =
        frame->hd.type == NGHTTP2_HEADERS ? StreamOf(session, frame->hd.stream_id) : nullptr;
    if (stream != nullptr && !stream->headDone) {
        stream->headLength = 0;
        stream->status = 0;
    }
    return 0;
}

// Each field of a head becomes a line of the head's text: the status line "HTTP/2 CODE" first
// (nghttp2 sees to it that :status comes first and once), then "name: value". Fields of trailers
// are dropped.
int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t nameLength,
             const uint8_t* value, size_t valueLength, uint8_t, void* user)
{
    HTTPaccess_H2Session* session = static_cast<HTTPaccess_H2Session*>(user);
    HTTPaccess_H2Stream* stream = StreamOf(session, frame->hd.stream_id);
    if (stream == nullptr || stream->headDone || stream->headTooLarge) {
        return 0;
    }
    const char* n = reinterpret_cast<const char*>(name);
    const char* v = reinterpret_cast<const char*>(value);
    bool fits = true;
    if (nameLength == 7 && memcmp(n, ":status", 7) == 0) {
        int code = 0;
        for (size_t i = 0; i < valueLength && i < 3; ++i) {
            code = code * 10 + (v[i] - '0');
        }
        stream->status = code;
        fits = AppendHead(stream, "HTTP/2 ", 7) && AppendHead(stream, v, valueLength) &&
               AppendHead(stream, "\r\n", 2);
    } else if (nameLength > 0 && n[0] != ':') {
        fits = AppendHead(stream, n, nameLength) && AppendHead(stream, ": ", 2) &&
               AppendHead(stream, v, valueLength) && AppendHead(stream, "\r\n", 2);
    }
    if (!fits) {
        // The stream is reset; the lane reports the head as too large.
        stream->headTooLarge = true;
        stream->wake.notify_one();
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    return 0;
}

int OnFrameReceived(nghttp2_session* ng, const nghttp2_frame* frame, void* user)
{
    HTTPaccess_H2Session* session = static_cast<HTTPaccess_H2Session*>(user);
    if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) {
        session->settingsSeen = true;
        uint32_t most = nghttp2_session_get_remote_settings(ng, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
        session->limit = most < static_cast<uint32_t>(kHTTPaccessMaxStreams) ? static_cast<int>(most)
                                                                             : kHTTPaccessMaxStreams;
        if (session->limit < 1) {
            session->limit = 1;
        }
        WakeAll(session);
    } else if (frame->hd.type == NGHTTP2_GOAWAY) {
        session->goaway = true;
        WakeAll(session);
    } else if (frame->hd.type == NGHTTP2_HEADERS && (frame->hd.flags & NGHTTP2_FLAG_END_HEADERS) != 0) {
        HTTPaccess_H2Stream* stream = StreamOf(session, frame->hd.stream_id);
        if (stream == nullptr || stream->headDone || stream->headTooLarge || stream->status == 0) {
            return 0;
        }
        if (stream->status >= 100 && stream->status <= 199) {
            // An interim answer: the final head follows.
            stream->headLength = 0;
            stream->status = 0;
            return 0;
        }
        memcpy(stream->head + stream->headLength, "\r\n", 2);
        stream->headLength += 2;
        stream->headDone = true;
        stream->wake.notify_one();
    }
    return 0;
}

int OnDataChunk(nghttp2_session* ng, uint8_t, int32_t id, const uint8_t* data, size_t length, void* user)
{
    HTTPaccess_H2Session* session = static_cast<HTTPaccess_H2Session*>(user);
    HTTPaccess_H2Stream* stream = StreamOf(session, id);
    if (stream == nullptr) {
        // Its lane is gone: the window goes back at once.
        nghttp2_session_consume(ng, id, length);
        return 0;
    }
    try {
        stream->data.insert(stream->data.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    stream->wake.notify_one();
    return 0;
}

int OnStreamClose(nghttp2_session*, int32_t id, uint32_t errorCode, void* user)
{
    HTTPaccess_H2Session* session = static_cast<HTTPaccess_H2Session*>(user);
    HTTPaccess_H2Stream* stream = StreamOf(session, id);
    if (stream != nullptr) {
        stream->closed = true;
        stream->errorCode = errorCode;
        stream->wake.notify_one();
    }
    return 0;
}

nghttp2_session* NewClient(HTTPaccess_H2Session* session)
{
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_option* option = nullptr;
    nghttp2_session* ng = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0 || nghttp2_option_new(&option) != 0) {
        nghttp2_session_callbacks_del(callbacks);
        return nullptr;
    }
    nghttp2_session_callbacks_set_send_callback(callbacks, OnSend);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, OnHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, OnFrameReceived);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, OnDataChunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, OnStreamClose);
    // The windows open again as the lanes take the bytes, so a slow lane's buffer stays bounded.
    nghttp2_option_set_no_auto_window_update(option, 1);
    if (nghttp2_session_client_new2(&ng, callbacks, session, option) != 0) {
        ng = nullptr;
    }
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    return ng;
}

// Our SETTINGS (no server push, the stream window) and the connection's window.
bool SubmitSettings(nghttp2_session* ng, int headBuffer)
{
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<uint32_t>(kHTTPaccessH2StreamWindow)},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<uint32_t>(headBuffer)},
    };
    return nghttp2_submit_settings(ng, NGHTTP2_FLAG_NONE, settings, sizeof settings / sizeof settings[0]) ==
               0 &&
           nghttp2_session_set_local_window_size(ng, NGHTTP2_FLAG_NONE, 0, kHTTPaccessH2ConnectionWindow) ==
               0;
}

// Sends what nghttp2 has queued (the turn is held).
void SendQueued(HTTPaccess_H2Session* session)
{
    if (session->failed) {
        return;
    }
    if (nghttp2_session_send(session->ng) != 0) {
        Fail(session, HTTPaccess_ConnTimedOut(&session->io), HTTPaccess_ReasonSendTimedOut);
    }
}

void DrainWake(HTTPaccess_H2Session* session)
{
    char bytes[64];
    while (read(session->wake[0], bytes, sizeof bytes) > 0) {
    }
}

} // namespace

HTTPaccess_H2Session* HTTPaccess_H2SessionNew(HTTPaccess* http)
{
    HTTPaccess_H2Session* session = new (std::nothrow) HTTPaccess_H2Session();
    if (session == nullptr) {
        HTTPaccess_CloseConn(http);
        return nullptr;
    }
    HTTPaccess_InitLike(&session->io, http, nullptr, 0);
    session->io.conn.sock = http->conn.sock;
    session->io.conn.tls = http->conn.tls;
    session->io.conn.transport = http->conn.transport;
    HTTPaccess_TlsReadAhead(&session->io);
    http->conn.sock = 0;
    http->conn.tls = nullptr;
    http->conn.keepAlive = 0;
    session->wake[0] = session->wake[1] = -1;
    bool ready = pipe2(session->wake, O_NONBLOCK | O_CLOEXEC) == 0;
    try {
        session->inbound.resize(kInboundBlockSize);
    } catch (const std::bad_alloc&) {
        ready = false;
    }
    session->ng = ready ? NewClient(session) : nullptr;
    if (session->ng == nullptr || !SubmitSettings(session->ng, http->conn.bufSize)) {
        HTTPaccess_H2SessionFree(session);
        return nullptr;
    }
    session->lastActivity = std::chrono::steady_clock::now();
    return session;
}

void HTTPaccess_H2SessionFree(HTTPaccess_H2Session* session)
{
    if (session->ng != nullptr) {
        if (!session->failed) {
            nghttp2_session_terminate_session(session->ng, NGHTTP2_NO_ERROR);
            nghttp2_session_send(session->ng);
        }
        nghttp2_session_del(session->ng);
    }
    HTTPaccess_CloseConn(&session->io);
    for (int end : session->wake) {
        if (end >= 0) {
            close(end);
        }
    }
    delete session;
}

void HTTPaccess_H2Kick(HTTPaccess_H2Session* session, std::unique_lock<std::mutex>&)
{
    if (session->pumping) {
        char byte = 0;
        ssize_t written = write(session->wake[1], &byte, 1);
        (void)written; // a full pipe wakes the lane already
        return;
    }
    session->pumping = true;
    SendQueued(session);
    session->pumping = false;
    HTTPaccess_H2PassTurn(session);
}

void HTTPaccess_H2Wait(HTTPaccess_H2Session* session, std::condition_variable* wake,
                       std::unique_lock<std::mutex>& lock)
{
    session->waiting.push_back(wake);
    wake->wait(lock);
    session->waiting.erase(std::find(session->waiting.begin(), session->waiting.end(), wake));
}

void HTTPaccess_H2PassTurn(HTTPaccess_H2Session* session)
{
    if (!session->waiting.empty()) {
        session->waiting.front()->notify_one();
    }
}

void HTTPaccess_H2Pump(HTTPaccess_H2Session* session, std::unique_lock<std::mutex>& lock)
{
    SendQueued(session);
    if (session->failed) {
        return;
    }
    if (!nghttp2_session_want_read(session->ng) && !nghttp2_session_want_write(session->ng)) {
        // Both sides are done with the connection (a GOAWAY and no stream left).
        Fail(session, false, HTTPaccess_ReasonReceiveTimedOut);
        return;
    }
    int timeout = Socket_GetTimeout();
    auto silentFor = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                           session->lastActivity);
    long left = static_cast<long>(timeout) - static_cast<long>(silentFor.count());
    if (left <= 0) {
        Fail(session, true, HTTPaccess_ReasonReceiveTimedOut);
        return;
    }
    bool ready = HTTPaccess_TlsPending(&session->io) > 0;
    auto began = std::chrono::steady_clock::now();
    lock.unlock();
    if (!ready) {
        pollfd waits[2] = {{session->io.conn.sock, POLLIN, 0}, {session->wake[0], POLLIN, 0}};
        int polled = poll(waits, 2, static_cast<int>(left));
        if (polled > 0 && (waits[1].revents & POLLIN) != 0) {
            DrainWake(session);
        }
        ready = polled > 0 && (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        if (polled < 0 && errno != EINTR) {
            lock.lock();
            Fail(session, false, HTTPaccess_ReasonReceiveTimedOut);
            return;
        }
    }
    int received = ready ? HTTPaccess_ConnReceive(&session->io, session->inbound.data(),
                                                  static_cast<int>(session->inbound.size()))
                         : 1;
    // What the session already holds joins the block without another wait.
    while (ready && received > 0 && received < static_cast<int>(session->inbound.size()) &&
           HTTPaccess_TlsPending(&session->io)) {
        int more = HTTPaccess_ConnReceive(&session->io, session->inbound.data() + received,
                                          static_cast<int>(session->inbound.size()) - received);
        if (more <= 0) {
            break;
        }
        received += more;
    }
    bool timedOut = received < 0 && HTTPaccess_ConnTimedOut(&session->io);
    lock.lock();
    if (!FastEnough(session, began, ready ? received : 0)) {
        Fail(session, true, HTTPaccess_ReasonTooSlow);
        return;
    }
    if (!ready) {
        return; // woken: another turn sends what was queued, or the time-out runs on
    }
    if (received <= 0) {
        Fail(session, timedOut, HTTPaccess_ReasonReceiveTimedOut);
        return;
    }
    session->lastActivity = std::chrono::steady_clock::now();
    ssize_t fed =
        nghttp2_session_mem_recv(session->ng, reinterpret_cast<const uint8_t*>(session->inbound.data()),
                                 static_cast<size_t>(received));
    if (fed < 0) {
        Fail(session, false, HTTPaccess_ReasonReceiveTimedOut);
        return;
    }
    SendQueued(session);
}
