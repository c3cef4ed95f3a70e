// The connection layer of the HTTP module (not for callers): the bytes of an open connection, through
// its TLS session on a secure one, and what the request layer needs to know of an open that failed.
#pragma once

#include "updater/http/HTTPaccess.h"

// Sends the bytes of a request; answers the bytes sent or -1. On a connection with a TLS session
// they go through it. A secure record without a session sends nothing (and fails), so that no
// request of an https URL ever leaves in clear text.
int HTTPaccess_ConnSend(HTTPaccess* http, const char* data, int length);

// Receives response bytes; answers the bytes received, 0 at the end, -1 on failure. Through the TLS
// session when there is one; a secure record without a session receives nothing and fails.
int HTTPaccess_ConnReceive(HTTPaccess* http, char* data, int length);

// Whether the last call of the socket layer under the record ran out of its time-out. A test's own
// transport has no time-out of the layer's.
int HTTPaccess_ConnTimedOut(const HTTPaccess* http);

// The step at which HTTPaccess_OpenConn failed, told by its error text.
enum HTTPaccess_OpenFailure {
    HTTPaccess_OpenBeforeConnect, // resolving the name or making the socket: no connect was tried
    HTTPaccess_OpenConnect,       // the connect itself
    HTTPaccess_OpenSecure,        // the tunnel or the TLS session, with a text of its own
};
HTTPaccess_OpenFailure HTTPaccess_OpenFailureStep(const char* error);

// HTTPaccess_OpenConn without the trace of the protocol of a new plain connection: for a connection
// that traces its protocol itself (HTTPaccessPipeline.cpp).
const char* HTTPaccess_OpenConnQuiet(HTTPaccess* http);
