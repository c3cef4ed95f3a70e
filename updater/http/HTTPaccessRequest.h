// The request layer of the HTTP module (not for callers): HTTPaccess_SendRequest's two steps, for
// the route of a GET that opens its connection before it knows the protocol (HTTPaccessConnPool.h).
#pragma once

#include "updater/http/HTTPaccess.h"

// Opens the connection when needed, reporting and answering a failure as HTTPaccess_SendRequest does.
const char* HTTPaccess_OpenForRequest(HTTPaccess* http);

// Sends the request text over the open connection; the errors of HTTPaccess_SendRequest's writes.
const char* HTTPaccess_SendOnOpen(HTTPaccess* http, const char* request);
