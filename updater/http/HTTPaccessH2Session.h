// One HTTP/2 connection (not for callers): an nghttp2 client session over a TLS connection whose
// ALPN agreed on h2, shared by the lanes whose streams run on it.
//
// Locks and turns: the session's mutex guards the nghttp2 session, the streams' states and the
// flags below. Only the lane that holds the turn (pumping) touches the TLS connection: it sends what
// nghttp2 has queued (with the mutex held) and waits for and reads the next bytes (without it), then
// feeds them to nghttp2 (with it), whose callbacks fill the streams' heads and body buffers. Every
// other lane that queues a frame (a request, a window update, a reset) wakes the pumping lane
// through the session's pipe, or takes the turn itself when no one holds it.
#pragma once

#include "updater/http/HTTPaccess.h"
#include "updater/http/HTTPaccessReason.h"

#include <nghttp2/nghttp2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

// The flow-control windows we grant: large enough that one stream over a long link is not held to
// a window per round trip; the connection's bounds what all its streams' buffers hold at once.
constexpr int32_t kHTTPaccessH2ConnectionWindow = 64 * 1024 * 1024;
constexpr int32_t kHTTPaccessH2StreamWindow = 32 * 1024 * 1024;

struct HTTPaccess_H2Session;

// One GET on a session. The lane that made it owns it; the pumping lane writes its head, body bytes
// and end under the session's mutex.
struct HTTPaccess_H2Stream {
    HTTPaccess_H2Session* session;
    int32_t id;                   // nghttp2's stream id; 0 until submitted
    char* head;                   // where the head is written: the lane's buffer
    int headCapacity;             // its size
    int headLength;               // bytes of the head so far
    int status;                   // the final answer's status code, 0 until its :status came
    bool headDone;                // the final head is complete, with its empty line
    bool headTooLarge;            // the head did not fit the buffer: the stream was reset
    std::vector<char> data;       // body bytes received and not yet taken by the lane
    bool closed;                  // the stream ended (errorCode says how)
    uint32_t errorCode;           // NGHTTP2_NO_ERROR for a complete answer
    std::condition_variable wake; // its lane waits on it: its state changed, or the turn is its
};

struct HTTPaccess_H2Session {
    HTTPaccess io;       // the connection: socket and TLS session (its buffer is not used)
    nghttp2_session* ng; // null when it could not be had
    std::mutex mutex;
    // Each waiting lane's wake (its stream's, or its own while it waits for the server's settings):
    // one lane is woken when the turn comes free, every one when the session fails.
    std::vector<std::condition_variable*> waiting;
    bool pumping;                                       // a lane holds the turn
    int wake[2];                                        // the pipe that wakes the pumping lane
    std::vector<char> inbound;                          // the block the pumping lane reads into
    std::chrono::steady_clock::time_point lastActivity; // bytes received, or a stream started
    // The lowest rate (Socket_SetLowSpeed) is measured over the time lanes spent waiting for bytes:
    // the milliseconds and bytes of the window so far.
    long long rateMs;
    long long rateBytes;
    bool settingsSeen; // the server's first SETTINGS came
    bool hasReason;    // why the connection failed, in the last-error record's terms
    HTTPaccess_ReasonKind reason;
    // Read by the pool without the session's mutex.
    std::atomic<bool> failed{false}; // the connection is gone: every stream on it has failed
    std::atomic<bool> goaway{false}; // the server takes no new streams on it
    std::atomic<int> limit{1};       // streams at once: the server's limit, at most kHTTPaccessMaxStreams
    HTTPaccess_ConnPool* pool;       // the pool it belongs to
    int lanes;                       // streams that lanes hold on it (under the pool's mutex)
};

// A session over http's open connection, which it takes over (http->conn has no socket after).
// Sends the connection preface with our settings. Answers null when no memory is left (the
// connection is then closed).
HTTPaccess_H2Session* HTTPaccess_H2SessionNew(HTTPaccess* http);

// Closes the connection and frees the session (no lane may hold a stream on it).
void HTTPaccess_H2SessionFree(HTTPaccess_H2Session* session);

// With the session's mutex held by lock: waits until done() holds or the session failed, holding
// the turn meanwhile when no other lane does. wake: what the lane is woken through (its stream's).
template <class Done>
void HTTPaccess_H2Await(HTTPaccess_H2Session* session, std::condition_variable* wake,
                        std::unique_lock<std::mutex>& lock, Done done);

// Waits on wake (the mutex held by lock) as one of the session's waiting lanes.
void HTTPaccess_H2Wait(HTTPaccess_H2Session* session, std::condition_variable* wake,
                       std::unique_lock<std::mutex>& lock);

// The turn came free: one waiting lane is woken to take it.
void HTTPaccess_H2PassTurn(HTTPaccess_H2Session* session);

// With the mutex held: the frames nghttp2 has queued leave now (this lane takes the turn for it) or
// with the pumping lane's next turn.
void HTTPaccess_H2Kick(HTTPaccess_H2Session* session, std::unique_lock<std::mutex>& lock);

// One turn of the pumping lane (the mutex held by lock, released while it waits for bytes).
void HTTPaccess_H2Pump(HTTPaccess_H2Session* session, std::unique_lock<std::mutex>& lock);

template <class Done>
void HTTPaccess_H2Await(HTTPaccess_H2Session* session, std::condition_variable* wake,
                        std::unique_lock<std::mutex>& lock, Done done)
{
    bool turn = false;
    while (!done() && !session->failed) {
        if (!turn && session->pumping) {
            HTTPaccess_H2Wait(session, wake, lock);
            continue;
        }
        turn = true;
        session->pumping = true;
        HTTPaccess_H2Pump(session, lock);
    }
    if (turn) {
        session->pumping = false;
        HTTPaccess_H2PassTurn(session);
    }
}
