// Lanes that share one plain HTTP/1.1 connection. Each lane is a record of its own (buffer, attempts,
// the answer being read) and runs its retrieval on its own thread; the connection is written to in
// turn, under its lock, and every request takes a ticket in that order. Answers come in the order of
// the requests, so a lane reads its answer only when its ticket is at the head; whatever it read
// behind its answer is handed back for the next lane. Requests go ahead of the answers (up to the
// server's depth) only once a connection to the server has carried two answers and stayed open, and
// never again in the run once an answer on such a connection failed or did not match its request.
//
// A connection that breaks while requests are in flight is shut down at once, so that the lane
// reading it wakes up; its handle is closed when the last lane holding a ticket of it has let go, and
// only then is a new one opened. The requests lost with it are asked again without counting as an
// attempt: each break of a connection that sent ahead either ends the sending ahead for the run or
// follows at least kRequestLimitAnswers answers on it, so this cannot go on without progress.
#include "updater/http/HTTPaccessPipeline.h"

#include "updater/http/HTTPaccessConn.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace {

// A server that ends a connection cleanly after this many answers or more has a limit of requests per
// connection (web servers commonly have one), not a quarrel with requests sent ahead: the lost ones go
// again, ahead, on a new connection.
constexpr int kRequestLimitAnswers = 64;

} // namespace

struct HTTPaccess_PipelineServer {
    int depth;                   // the most requests in flight on one connection
    std::atomic<int> proven{0};  // a connection has carried two answers and stayed open
    std::atomic<int> refused{0}; // requests sent ahead failed: one at a time from now on
};

struct HTTPaccess_Pipeline {
    HTTPaccess_PipelineServer* server;
    HTTPaccess record; // the connection itself; its buffer is unused (the lanes bring their own)
    std::mutex mutex;
    std::condition_variable turn;
    long next = 1;       // the ticket of the next request sent
    long head = 1;       // the ticket whose answer is read next
    long lostBelow = 0;  // tickets below it were sent on a connection that broke
    int holders = 0;     // lanes holding a ticket, lost or not: the handle stays while there are any
    int answers = 0;     // answers read whole on the open connection
    int lanes = 0;       // lanes attached and not yet detached
    long headBytes = 0;  // bytes the head's lane has received of its answer
    bool ahead = false;  // the open connection has requests sent ahead
    bool dead = false;   // the open connection broke; its handle is closed once no lane holds a ticket
    std::string pending; // bytes read behind an answer: the start of the next ones
    std::unique_ptr<char[]> bodyBlock;
};

namespace {

bool SendsAhead(const HTTPaccess_Pipeline* p)
{
    return p->ahead && p->server->refused.load() == 0;
}

int DepthInEffect(const HTTPaccess_Pipeline* p)
{
    return SendsAhead(p) ? p->server->depth : 1;
}

// Whether the connection is ready to send ahead as soon as it opens or carries an answer.
bool MayGoAhead(const HTTPaccess_Pipeline* p)
{
    return p->server->depth > 1 && p->server->proven.load() != 0 && p->server->refused.load() == 0;
}

void TraceProtocol(Reporter* reporter, bool ahead)
{
    Report_Trace(reporter, 0, ahead ? "[protocol http/1.1 pipelined]" : "[protocol http/1.1]");
}

// Closes the handle of a broken connection once no lane holds a ticket of it (mutex held).
void CloseIfUnheld(HTTPaccess_Pipeline* p)
{
    if (p->dead && p->holders == 0) {
        HTTPaccess_CloseConn(&p->record);
        p->dead = false;
        p->ahead = false;
        p->turn.notify_all();
    }
}

// The lane lets go of its ticket (mutex held).
void LetGo(HTTPaccess_Pipeline* p, HTTPaccess* lane)
{
    lane->lane.ticket = 0;
    p->holders -= 1;
    CloseIfUnheld(p);
}

// The connection is done with: every request in flight is lost, the bytes read ahead are dropped,
// and a server that had requests sent ahead is sent none ahead again when refuse (mutex held).
void Break(HTTPaccess_Pipeline* p, bool refuse)
{
    if (refuse && p->ahead) {
        p->server->refused.store(1);
    }
    p->lostBelow = p->next;
    p->head = p->next;
    p->headBytes = 0;
    p->pending.clear();
    p->record.conn.keepAlive = 0;
    if (p->record.conn.sock != 0) {
        p->dead = true;
        if (p->record.conn.transport == nullptr) {
            Socket_Shutdown(p->record.conn.sock);
        }
    }
    CloseIfUnheld(p);
    p->turn.notify_all();
}

// A ticket lost with its connection: the lane lets go of it, and its attempt does not count.
int Lost(HTTPaccess_Pipeline* p, HTTPaccess* lane)
{
    lane->lane.lost = 1;
    LetGo(p, lane);
    return 0;
}

// Makes sure the connection is open for a request while nothing is in flight (mutex held): the kept
// one when the peer has not closed it and nothing unasked lies behind its last answer, else a new one.
const char* OpenIdle(HTTPaccess_Pipeline* p, HTTPaccess* lane)
{
    HTTPaccess* record = &p->record;
    record->reporter = lane->reporter;
    bool kept = record->conn.sock != 0 && record->conn.keepAlive && p->pending.empty() &&
                (record->conn.transport != nullptr || Socket_IsIdle(record->conn.sock));
    if (kept) {
        return nullptr;
    }
    HTTPaccess_CloseConn(record);
    p->pending.clear();
    const char* error = HTTPaccess_OpenConnQuiet(record);
    if (error != nullptr) {
        return error;
    }
    record->conn.keepAlive = 1;
    p->answers = 0;
    p->ahead = MayGoAhead(p);
    lane->lane.opened = 1;
    TraceProtocol(lane->reporter, p->ahead);
    return nullptr;
}

} // namespace

HTTPaccess_PipelineServer* HTTPaccess_PipelineServerNew(int depth)
{
    HTTPaccess_PipelineServer* server = new (std::nothrow) HTTPaccess_PipelineServer();
    if (server != nullptr) {
        server->depth = depth > 1 ? depth : 1;
    }
    return server;
}

void HTTPaccess_PipelineServerFree(HTTPaccess_PipelineServer* server)
{
    delete server;
}

int HTTPaccess_PipelineSuits(const HTTPaccess* model)
{
    return !model->target.secure && model->http11;
}

HTTPaccess_Pipeline* HTTPaccess_PipelineNew(HTTPaccess_PipelineServer* server, const HTTPaccess* model)
{
    HTTPaccess_Pipeline* p = new (std::nothrow) HTTPaccess_Pipeline();
    if (p == nullptr) {
        return nullptr;
    }
    p->server = server;
    HTTPaccess_InitLike(&p->record, model, nullptr, 0);
    p->bodyBlock.reset(new (std::nothrow) char[kHTTPaccessBodyBlockSize]);
    return p;
}

char* HTTPaccess_PipelineBodyBlock(HTTPaccess_Pipeline* pipeline)
{
    return pipeline->bodyBlock.get();
}

void HTTPaccess_PipelineFree(HTTPaccess_Pipeline* pipeline)
{
    if (pipeline != nullptr) {
        HTTPaccess_CloseConn(&pipeline->record);
    }
    delete pipeline;
}

void HTTPaccess_PipelineAdopt(HTTPaccess_Pipeline* pipeline, HTTPaccess* record)
{
    if (record->conn.sock == 0 || !record->conn.keepAlive || record->conn.tls != nullptr ||
        record->conn.count != 0 || record->lane.pipeline != nullptr) {
        return;
    }
    std::lock_guard<std::mutex> hold(pipeline->mutex);
    HTTPaccess_CloseConn(&pipeline->record);
    pipeline->record.conn.sock = record->conn.sock;
    pipeline->record.conn.keepAlive = 1;
    pipeline->answers = 1;
    record->conn.sock = 0;
    record->conn.keepAlive = 0;
}

void HTTPaccess_PipelineAttach(HTTPaccess* lane, HTTPaccess_Pipeline* pipeline)
{
    HTTPaccess_CloseConn(lane);
    lane->lane = HTTPaccess_Lane{pipeline, 0, 0, 0, 0};
    std::lock_guard<std::mutex> hold(pipeline->mutex);
    pipeline->lanes += 1;
}

void HTTPaccess_PipelineDetach(HTTPaccess* lane)
{
    HTTPaccess_Pipeline* p = lane->lane.pipeline;
    if (p == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> hold(p->mutex);
    p->lanes -= 1;
    if (p->lanes == 0 && p->holders == 0) {
        HTTPaccess_CloseConn(&p->record);
        p->dead = false;
        p->ahead = false;
    }
    lane->lane = HTTPaccess_Lane{nullptr, 0, 0, 0, 0};
}

const char* HTTPaccess_PipelineSend(HTTPaccess* lane, const char* request, int length, int* sent)
{
    HTTPaccess_Pipeline* p = lane->lane.pipeline;
    std::unique_lock<std::mutex> lock(p->mutex);
    *sent = 0;
    lane->lane.opened = 0;
    lane->lane.lost = 0;
    // A request asked again after a failure goes, like any other attempt after the first, on a new
    // connection: once nothing is in flight on this one.
    bool renew = lane->lane.renew != 0;
    p->turn.wait(lock, [p, renew] { return !p->dead && p->next - p->head < (renew ? 1 : DepthInEffect(p)); });
    if (renew) {
        lane->lane.renew = 0;
        HTTPaccess_CloseConn(&p->record);
    }
    if (p->next == p->head) {
        const char* error = OpenIdle(p, lane);
        if (error != nullptr) {
            return error;
        }
    }
    bool ahead = SendsAhead(p);
    lane->lane.ticket = p->next;
    p->next += 1;
    p->holders += 1;
    if (HTTPaccess_ConnSend(&p->record, request, length) == length) {
        *sent = 1;
        return nullptr;
    }
    // Part of the request may be on the wire: nothing behind it can be trusted. With requests sent
    // ahead, the write most likely found the end of a connection the server closed after an answer
    // still to be read: this request is lost like the others.
    Break(p, p->answers < kRequestLimitAnswers);
    if (ahead) {
        Lost(p, lane);
    } else {
        LetGo(p, lane);
    }
    return nullptr;
}

int HTTPaccess_PipelineReceive(HTTPaccess* lane, char* data, int length)
{
    HTTPaccess_Pipeline* p = lane->lane.pipeline;
    std::unique_lock<std::mutex> lock(p->mutex);
    long ticket = lane->lane.ticket;
    if (ticket == 0) {
        return -1;
    }
    p->turn.wait(lock, [p, ticket] { return ticket < p->lostBelow || ticket == p->head; });
    if (ticket < p->lostBelow) {
        return Lost(p, lane);
    }
    if (!p->pending.empty()) {
        int part =
            p->pending.size() < static_cast<size_t>(length) ? static_cast<int>(p->pending.size()) : length;
        memcpy(data, p->pending.data(), static_cast<size_t>(part));
        p->pending.erase(0, static_cast<size_t>(part));
        p->headBytes += part;
        return part;
    }
    // Only the head's lane reads the connection; the others may write to it meanwhile.
    lock.unlock();
    int received = HTTPaccess_ConnReceive(&p->record, data, length);
    lock.lock();
    if (ticket < p->lostBelow) {
        return Lost(p, lane);
    }
    // The connection ended (or was reset) before the first byte of this answer while requests went
    // ahead: the request is lost with the others behind it.
    if (received <= 0 && p->headBytes == 0 && SendsAhead(p)) {
        Break(p, p->answers < kRequestLimitAnswers);
        return Lost(p, lane);
    }
    if (received > 0) {
        p->headBytes += received;
    }
    return received;
}

void HTTPaccess_PipelineFinish(HTTPaccess* lane, int ok)
{
    HTTPaccess_Pipeline* p = lane->lane.pipeline;
    if (p == nullptr) {
        return;
    }
    if (!ok) {
        HTTPaccess_PipelineDrop(lane);
        return;
    }
    std::lock_guard<std::mutex> hold(p->mutex);
    long ticket = lane->lane.ticket;
    if (ticket == 0) {
        return;
    }
    if (ticket < p->lostBelow) {
        Lost(p, lane);
        lane->lane.lost = 0;
        return;
    }
    try {
        p->pending.insert(0, lane->conn.buf, static_cast<size_t>(lane->conn.count));
    } catch (const std::bad_alloc&) {
        lane->conn.keepAlive = 0;
    }
    lane->conn.count = 0;
    p->head += 1;
    p->headBytes = 0;
    p->answers += 1;
    LetGo(p, lane);
    bool kept = lane->conn.keepAlive && lane->http11 && lane->response.bodyLength != kHTTPaccessUntilClose;
    if (!kept) {
        // The server ends the connection: what went ahead of this answer goes again on a new one.
        Break(p, p->answers < kRequestLimitAnswers);
        return;
    }
    if (p->answers >= 2) {
        p->server->proven.store(1);
    }
    if (!p->ahead && MayGoAhead(p)) {
        p->ahead = true;
        TraceProtocol(lane->reporter, true);
    }
    p->turn.notify_all();
}

void HTTPaccess_PipelineDrop(HTTPaccess* lane)
{
    HTTPaccess_Pipeline* p = lane->lane.pipeline;
    if (p == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> hold(p->mutex);
    if (p->ahead) {
        p->server->refused.store(1);
    }
    lane->lane.renew = 1;
    long ticket = lane->lane.ticket;
    if (ticket == 0) {
        return;
    }
    if (ticket >= p->lostBelow) {
        Break(p, true);
    }
    LetGo(p, lane);
}

int HTTPaccess_PipelineLost(HTTPaccess* lane)
{
    int lost = lane->lane.lost;
    lane->lane.lost = 0;
    return lost;
}
