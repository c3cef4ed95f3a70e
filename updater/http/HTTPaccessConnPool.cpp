// The pool of HTTP/2 connections to one server (see HTTPaccessConnPool.h and HTTPaccess.h).
//
// Locks: the pool's mutex guards its list of sessions, their lane counts and the opening flag. A
// session's own mutex may be taken while the pool's is held (freeing a session), never the other
// way round.
#include "updater/http/HTTPaccessConnPool.h"

#include "updater/http/HTTPaccessAlpn.h"
#include "updater/http/HTTPaccessConn.h"
#include "updater/http/HTTPaccessH2Session.h"
#include "updater/http/HTTPaccessH2Stream.h"
#include "updater/http/HTTPaccessRequest.h"
#include "updater/http/HTTPaccessTls.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

struct HTTPaccess_ConnPool {
    std::mutex mutex;
    std::condition_variable changed; // a place on a connection came free, or an opening ended
    std::vector<HTTPaccess_H2Session*> sessions;
    int lanes = 1;        // lanes that may want a stream at once
    bool opening = false; // a lane is opening a connection for the pool
    bool plain = false;   // a connection of the server answered with HTTP/1.1: lanes open their own
};

namespace {

const char kCouldNotOpen[] = "E-1-HTTPaccess_SendRequest: Could not open connection";

// The server's first SETTINGS say how many streams the new connection carries; until they came,
// other lanes would open connections of their own.
void AwaitSettings(HTTPaccess_H2Session* session)
{
    std::condition_variable wake;
    std::unique_lock<std::mutex> lock(session->mutex);
    HTTPaccess_H2Await(session, &wake, lock, [session] { return session->settingsSeen; });
}

bool Usable(const HTTPaccess_H2Session* session)
{
    return !session->failed && !session->goaway;
}

// Frees the sessions no lane holds a stream on that take no new ones (the pool's mutex held).
void Sweep(HTTPaccess_ConnPool* pool)
{
    auto gone = [](HTTPaccess_H2Session* session) {
        if (session->lanes == 0 && !Usable(session)) {
            HTTPaccess_H2SessionFree(session);
            return true;
        }
        return false;
    };
    pool->sessions.erase(std::remove_if(pool->sessions.begin(), pool->sessions.end(), gone),
                         pool->sessions.end());
}

// A session with room for one more stream, taken; or null.
HTTPaccess_H2Session* TakePlace(HTTPaccess_ConnPool* pool, int* capacity)
{
    *capacity = 0;
    for (HTTPaccess_H2Session* session : pool->sessions) {
        if (!Usable(session)) {
            continue;
        }
        *capacity += session->limit;
        if (session->lanes < session->limit) {
            session->lanes += 1;
            return session;
        }
    }
    return nullptr;
}

HTTPaccess_ConnPool* PoolOf(HTTPaccess* http)
{
    if (http->h2.shared != nullptr) {
        return http->h2.shared;
    }
    if (http->h2.own == nullptr) {
        http->h2.own = new (std::nothrow) HTTPaccess_ConnPool();
    }
    return http->h2.own;
}

void FreePool(HTTPaccess_ConnPool* pool)
{
    for (HTTPaccess_H2Session* session : pool->sessions) {
        HTTPaccess_H2SessionFree(session);
    }
    delete pool;
}

} // namespace

const char* HTTPaccess_H2Route(HTTPaccess* http, HTTPaccess_H2Session** session, bool* opened)
{
    *session = nullptr;
    *opened = false;
    if (!HTTPaccess_OffersH2(http) || (http->conn.keepAlive && http->conn.sock != 0)) {
        return nullptr;
    }
    HTTPaccess_ConnPool* pool = PoolOf(http);
    if (pool == nullptr) {
        return nullptr;
    }
    {
        std::unique_lock<std::mutex> lock(pool->mutex);
        for (;;) {
            Sweep(pool);
            int capacity = 0;
            *session = TakePlace(pool, &capacity);
            if (*session != nullptr) {
                return nullptr;
            }
            if (pool->plain || (!pool->opening && capacity < pool->lanes)) {
                break;
            }
            pool->changed.wait(lock);
        }
        pool->opening = !pool->plain;
    }
    // A connection of our own: h2 or not, the server says.
    const char* error = HTTPaccess_OpenForRequest(http);
    HTTPaccess_H2Session* made = nullptr;
    bool h2 = error == nullptr && HTTPaccess_TlsIsH2(http);
    if (h2) {
        made = HTTPaccess_H2SessionNew(http);
        if (made == nullptr) {
            error = kCouldNotOpen;
        } else {
            AwaitSettings(made);
        }
    }
    if (error == nullptr && made == nullptr) {
        // The request goes over this connection as HTTP/1.1.
        *opened = true;
    }
    {
        std::lock_guard<std::mutex> hold(pool->mutex);
        pool->opening = false;
        if (made != nullptr) {
            made->pool = pool;
            made->lanes = 1;
            try {
                pool->sessions.push_back(made);
            } catch (const std::bad_alloc&) {
                HTTPaccess_H2SessionFree(made);
                made = nullptr;
                error = kCouldNotOpen;
            }
        } else if (error == nullptr) {
            pool->plain = true;
        }
        pool->changed.notify_all();
    }
    // A record's own pool left empty by a failed open is not kept: a run that ends on the failure
    // never closes the record that would free it.
    if (error != nullptr && pool == http->h2.own && pool->sessions.empty()) {
        FreePool(pool);
        http->h2.own = nullptr;
    }
    *session = made;
    return error;
}

void HTTPaccess_H2Release(HTTPaccess* http)
{
    HTTPaccess_H2Session* session = HTTPaccess_H2EndStream(http);
    if (session == nullptr) {
        return;
    }
    HTTPaccess_ConnPool* pool = session->pool;
    std::lock_guard<std::mutex> hold(pool->mutex);
    session->lanes -= 1;
    pool->changed.notify_all();
}

void HTTPaccess_H2Close(HTTPaccess* http)
{
    HTTPaccess_H2Release(http);
    if (http->h2.own != nullptr) {
        FreePool(http->h2.own);
        http->h2.own = nullptr;
    }
}

HTTPaccess_ConnPool* HTTPaccess_ConnPoolBegin(HTTPaccess* model)
{
    HTTPaccess_H2Release(model);
    HTTPaccess_ConnPool* pool = model->h2.own;
    model->h2.own = nullptr;
    if (pool == nullptr) {
        pool = new (std::nothrow) HTTPaccess_ConnPool();
    }
    if (pool != nullptr) {
        model->h2.shared = pool;
    }
    return pool;
}

int HTTPaccess_ConnPoolCapacity(HTTPaccess_ConnPool* pool)
{
    std::lock_guard<std::mutex> hold(pool->mutex);
    int most = 1;
    for (const HTTPaccess_H2Session* session : pool->sessions) {
        if (Usable(session) && session->limit > most) {
            most = session->limit;
        }
    }
    return most;
}

int HTTPaccess_ConnCapacity(HTTPaccess* http)
{
    HTTPaccess_ConnPool* pool = http->h2.shared != nullptr ? http->h2.shared : http->h2.own;
    return pool != nullptr ? HTTPaccess_ConnPoolCapacity(pool) : 1;
}

void HTTPaccess_ConnPoolSetLanes(HTTPaccess_ConnPool* pool, int lanes)
{
    std::lock_guard<std::mutex> hold(pool->mutex);
    pool->lanes = lanes > 1 ? lanes : 1;
    pool->changed.notify_all();
}

void HTTPaccess_ConnPoolJoin(HTTPaccess* http, HTTPaccess_ConnPool* pool)
{
    http->h2.shared = pool;
}

void HTTPaccess_ConnPoolEnd(HTTPaccess* model, HTTPaccess_ConnPool* pool)
{
    HTTPaccess_H2Release(model);
    if (model->h2.shared == pool) {
        model->h2.shared = nullptr;
    }
    FreePool(pool);
}
