// The pool of HTTP/2 connections to one server (not for callers; HTTPaccess.h declares what the
// transfers use): which connection a GET's stream runs on, when another connection is opened, and
// the route of a GET, a stream or the plain request over the record's own connection.
#pragma once

#include "updater/http/HTTPaccess.h"

struct HTTPaccess_H2Session;

// Where the next attempt of a GET goes. For a record that offers h2 (HTTPaccessAlpn.h): a stream
// on a connection of its pool with room (*session), or, when none has room and the pool may open
// another, a new connection, which becomes the pool's when it speaks h2 (*session) and stays the
// record's otherwise (*session null and *opened: the request goes over it as HTTP/1.1). While another lane of
// the pool opens a connection, or every connection carries as many streams as it may and the pool
// has as many as its lanes want, it waits. A record that offers no h2, or has a kept-alive HTTP/1.1
// connection open, gets null at once. Answers HTTPaccess_OpenConn's failures (reported as
// HTTPaccess_SendRequest reports them) or nullptr.
const char* HTTPaccess_H2Route(HTTPaccess* http, HTTPaccess_H2Session** session, bool* opened);

// Ends the record's stream and gives its place on the connection back (HTTPaccessH2Stream.h).
void HTTPaccess_H2Release(HTTPaccess* http);

// Releases the stream, then frees the record's own pool and its connections.
void HTTPaccess_H2Close(HTTPaccess* http);
