// The lane side of a shared connection (HTTPaccessPipeline.cpp), for the request, response and
// retrieval layers (not for callers). Every function here is for a record whose lane.pipeline is
// set; HTTPaccess_PipelineFinish and HTTPaccess_PipelineDrop do nothing for any other.
#pragma once

#include "updater/http/HTTPaccess.h"

// Sends the lane's request on the shared connection in its turn: while fewer than the depth in
// effect are in flight (one before the server has shown it keeps connections alive, and after it
// failed at that), opening the connection when nothing is in flight and the kept one cannot serve.
// Answers an error text of HTTPaccess_OpenConn, or nullptr with *sent set when the whole request went
// out (clear: the write failed, and the connection with it).
const char* HTTPaccess_PipelineSend(HTTPaccess* lane, const char* request, int length, int* sent);

// Receives bytes of the lane's answer once every answer before it has been read: first those read
// behind the answer before, then from the connection. Answers as HTTPaccess_ConnReceive; 0 when the
// request was lost with its connection (lane.lost is then set).
int HTTPaccess_PipelineReceive(HTTPaccess* lane, char* data, int length);

// The retrieval of the lane ends: whole (ok), and the bytes in its buffer behind the answer are the
// next answers' (the connection is kept when the answer let it be); or failed, and whatever follows
// on the connection cannot be trusted: it is closed, the requests in flight behind the lane's are
// lost, and a server that had requests sent ahead is sent none ahead again.
void HTTPaccess_PipelineFinish(HTTPaccess* lane, int ok);

// The lane asks again after a failure of its own: a request in flight is given up as in
// HTTPaccess_PipelineFinish, a server that had requests sent ahead is sent none ahead again, and the
// lane's next request goes on a new connection.
void HTTPaccess_PipelineDrop(HTTPaccess* lane);

// Whether the lane's last request was lost with its connection through no fault of its own answer
// (another answer broke the connection, or it ended before the first byte of this one while requests
// were sent ahead): the attempt does not count. Clears the mark.
int HTTPaccess_PipelineLost(HTTPaccess* lane);
