// The updater's HTTP module: the HTTPaccess record, URL and proxy parsing, the connection with its
// cached peer address, the GET request head, and the response side (head, bodies, one retrieval with
// its attempts and its fall-back from HTTP/1.1 to HTTP/1.0). Plain functions over one plain record.
//
// The module is built in layers, each calling only the ones below it: the transport
// (HTTPaccessTransport: raw bytes, error texts), the TLS session and the CONNECT tunnel over it, the
// URL, the connection (HTTPaccessConn: open, close, the bytes of an open connection), the request
// and the response over the connection, and the retrieval on top.
//
// Conventions of the module:
// - Every operation that can fail answers nullptr on success or a constant error text "E-<class>-...".
//   The class is the decimal number at the third character (HTTPaccess_ErrorClass); class 3 is
//   transient and worth another attempt, every other class is final.
// - One record serves a whole run: the kept-alive connection, the cached peer address and the
//   fall-back to HTTP/1.0 carry over from one request to the next. Another thread fetching from the
//   same server gets a record of its own (HTTPaccess_InitLike), never a copy of a connection.
// - The record borrows everything it points at: the I/O buffer, the URL and proxy strings (which
//   HTTPaccess_SetURL cuts in place), the user name and the password belong to the caller.
// - Single-threaded; every socket call blocks, but never longer than the socket layer's inactivity
//   time-out (Socket_SetTimeout, 60 s by default). A peer that goes silent fails the attempt as a
//   transient (class-3) failure wherever it stalls: connecting, sending, the head or the body.
// - The error texts stay constant; why a connection failed (a time-out, the resolver, the connect,
//   the certificate) goes into the calling thread's last-error record (LastError.h, through
//   HTTPaccessReason.h), and HTTPaccess_Retrieve writes it once, as a note of the plain style, when
//   its failure is final.
//
// Typical use by the synchronisation run:
//     HTTPaccess http;
//     HTTPaccess_Init(&http, buffer, 8192);
//     http.target.user = user;                               // optional
//     http.target.password = password;
//     http.reporter = reporter;                              // optional: Reporter_Process() by default
//     char* uri = nullptr;
//     if (HTTPaccess_SetURL(&http, url, proxy, &uri) != nullptr) { ...report 109... }
//     http.attempt = 0;                                      // once per resource
//     const char* error;
//     do { error = HTTPaccess_Retrieve(&http, uri, Callback, context); }
//     while (error != nullptr && HTTPaccess_ErrorClass(error) == 3);
//     HTTPaccess_Request request = {size, 0, nullptr, nullptr};     // a file of a known size
//     HTTPaccess_Response response;                          // what its answer said
//     error = HTTPaccess_Get(&http, path, &request, &response, Callback, context);
//     ...
//     HTTPaccess_CloseConn(&http);                           // at the end of the run
//
// Following an absolute redirect line: HTTPaccess_CloseConn(&http); http.target.addrKnown = 0;
// http.target.secure = 0; then HTTPaccess_SetURL with the location (the proxy stays as first parsed).
// The socket library must be started (Socket_Startup(1, 1)) before the first retrieval.
//
// https URLs (target.secure set) run over TLS (HTTPaccessTls.h): the connection is verified against the
// system's trust store (OpenSSL's default paths, so SSL_CERT_FILE and SSL_CERT_DIR apply) and the
// URL's host name; through a proxy a CONNECT tunnel is opened first (HTTPaccessTunnel.h). A TLS
// connection is kept alive, retried and closed exactly like a plain one.
#pragma once

#include "updater/platform/Socket.h"
#include "updater/report/Report.h"

#include <cstdint>

// Where the raw bytes of a connection go. The plain-socket transport is used when the record's
// `transport` is nullptr; a test can put its own send and receive under the module. On a secure
// connection the CONNECT tunnel and the TLS records travel through it too. Send answers the number
// of bytes sent (all of them) or -1; Receive answers the number received, 0 when the peer closed the
// connection, -1 on failure.
struct HTTPaccess_Transport {
    int (*Send)(void* context, SOCKET sock, const char* data, int length);
    int (*Receive)(void* context, SOCKET sock, char* data, int length);
    void* context;
};

// The TLS session of a secure connection (HTTPaccessTls.h); opaque to everyone else.
struct HTTPaccess_TlsSession;

// The values of bodyLength that are not a byte count.
constexpr int32_t kHTTPaccessChunked = -1;    // chunked coding: the chunks say where the body ends
constexpr int32_t kHTTPaccessUntilClose = -2; // the body runs until the peer closes the connection

// What the last final answer did with a request for the rest of a body (rangeFrom > 0).
enum HTTPaccess_RangeAnswer {
    HTTPaccess_RangeNotAsked, // no Range was sent, or no final answer came
    HTTPaccess_RangeGranted,  // 206 with the Content-Range asked for: the body starts at rangeFrom
    HTTPaccess_RangeIgnored,  // 200: the body is the whole resource, from its first byte
    // A broken transfer whose bytes are not worth asking for again: a 206 with any other Content-Range
    // (or none), with an ETag or Last-Modified other than the If-Range, or longer than the rest; or
    // an answer that refuses the range (403, 412, 416, 501). The next attempt asks for the whole body.
    HTTPaccess_RangeBroken,
};

// The size of the block a body is received into (the connection's bodyBlock).
constexpr int kHTTPaccessBodyBlockSize = 128 * 1024;

// Room for a validator with its terminator: a strong entity tag or an HTTP date; a longer one is
// not kept.
constexpr int kHTTPaccessValidatorSize = 128;

// Blocks lent by a body's consumer that keeps what it is handed beyond its callback (a digest made
// on another thread). Before each receive of a fixed-length or until-close body, Lend answers a block
// of *capacity bytes (at least 1) to receive into, and the callback then gets the bytes received in
// it; or nullptr, for the module's own block. A lent block is the consumer's again once the callback
// had its bytes, or, when they never come (the body failed or ended), at the next Lend or at the end
// of the retrieval.
struct HTTPaccess_BodyBlocks {
    char* (*Lend)(void* context, int* capacity);
    void* context;
};

// The record is split by lifetime. What a run fixes (the server, the proxy, the credentials and the
// address last resolved) is the target, a plain value that other connections to the same server copy.
// What one connection owns (its socket, its TLS session, its keep-alive, the I/O buffer and the bytes
// in it) is never copied: a copy would close or read the same socket twice. What one retrieval asks
// for and what its answer said travel as a request and a response record, handed to HTTPaccess_Get.

// Where requests go; copyable.
struct HTTPaccess_Target {
    sockaddr_in addr;      // IPv4 address and port (network byte order) of the peer last resolved
    int addrKnown;         // addr holds the address of the last successful connect
    const char* host;      // origin host name (points into the URL string)
    int port;              // origin port
    const char* user;      // user name for Basic authorization, or nullptr
    const char* password;  // its password, or nullptr
    const char* proxyHost; // proxy host name (points into the proxy string), or nullptr
    int proxyPort;         // proxy port
    int secure;            // the URL was an https URL
    int http2;             // TLS connections offer h2 beside http/1.1 (ALPN); 0: http/1.1 alone
};

// One connection; never copied (HTTPaccess_InitLike gives another record a connection of its own).
struct HTTPaccess_Conn {
    SOCKET sock;                           // the connection; 0 when none
    int keepAlive;                         // the open connection may be used for the next request
    HTTPaccess_TlsSession* tls;            // the TLS session over sock while a secure connection is open
    const HTTPaccess_Transport* transport; // nullptr: plain sockets
    char* buf;   // the one I/O buffer: requests are built in it, responses read into it
    int bufSize; // size of buf
    int count;   // valid bytes at the start of buf
    // Set by the record's owner: kHTTPaccessBodyBlockSize bytes that fixed-length and until-close
    // bodies are received into (borrowed); null: a block of the calling thread's.
    char* bodyBlock;
};

// What one retrieval asks for, set by its caller. With 0 < rangeFrom < expectedLength the request asks
// for the body from that offset on ("Range: bytes=N-"), only while the resource is still the one
// ifRange names ("If-Range:"; required, borrowed). rangeFrom 0: the whole body, and the request is the
// plain one.
struct HTTPaccess_Request {
    int64_t expectedLength; // the body must be exactly this many bytes; -1: any length
    int64_t rangeFrom;
    const char* ifRange;
    // Where the body is received: blocks its consumer lends (HTTPaccess_BodyBlocks), or nullptr for
    // the module's own.
    const HTTPaccess_BodyBlocks* bodyBlocks;
    // Why the caller asks again after a body it refused (its digest, say), for the note before the
    // attempt; nullptr: the connection's reason (HTTPaccess_RetryReason).
    const char* retryReason = nullptr;
    // Caches on the way must check their copy with the origin before they answer ("Cache-Control:
    // no-cache" and "Pragma: no-cache"): set by the caller after a copy that did not match the list.
    bool revalidate = false;
};

// A request for a whole body of any length.
constexpr HTTPaccess_Request kHTTPaccessPlainRequest = {-1, 0, nullptr, nullptr};

// What the final answer of a retrieval said. Filled by HTTPaccess_Get from each final head, before
// the first block of its body reaches the callback (which may read it).
struct HTTPaccess_Response {
    int32_t bodyLength; // the framing: a byte count, kHTTPaccessChunked or kHTTPaccessUntilClose
    HTTPaccess_RangeAnswer rangeAnswer;       // what the answer did with a range asked for
    char validator[kHTTPaccessValidatorSize]; // a strong ETag if it has one, else its Last-Modified; "" when
                                              // neither is usable
    // The answer was whole by its own framing (or announced its length) and that length is not the
    // expected one: another version of the resource, not a broken connection.
    bool otherLength;
};

// Asked when a new connection ended before any byte of an answer came (the server shed it: one more
// connection than it serves at a time). Wait answers true after waiting a while, and the attempt
// then does not count (nor brings the fall-back to HTTP/1.0 nearer); false counts it as any other.
// sheds counts the sheds of the retrieval from 1.
struct HTTPaccess_ShedPolicy {
    bool (*Wait)(void* context, int sheds);
    void* context;
};

// --- Connections that carry several requests at once (HTTP/2) -----------------------------------
//
// A secure record offers h2 by ALPN while target.http2 and http11 are set and no test transport is
// under it. When the server picks h2, each GET runs as one stream of a shared connection: a pool of
// h2 connections to one server, which the lanes of a parallel pass share (each with a record of its
// own, HTTPaccess_ConnPoolJoin), or the record's own pool when it shares none. One lane at a time
// reads the connection for all of them; what arrives for another stream waits for it in a buffer
// bounded by the stream's flow-control window. Everything a GET promises holds for a stream: the
// head is interpreted from the same text (an "HTTP/2 CODE" status line and the fields), and the
// body has the same checks of length, range and validator.

struct HTTPaccess;
struct HTTPaccess_ConnPool;
struct HTTPaccess_H2Stream;

// A record's HTTP/2 state (set by HTTPaccess_Init to nulls; never copied by HTTPaccess_InitLike).
struct HTTPaccess_H2Link {
    HTTPaccess_ConnPool* shared; // the pool the record's streams run on (borrowed), or null: own
    HTTPaccess_ConnPool* own;    // the record's own pool, made when its connection picked h2
    HTTPaccess_H2Stream* stream; // the stream of the retrieval under way, or null
};

// The most streams one connection carries at once, whatever the server allows.
constexpr int kHTTPaccessMaxStreams = 100;

// The pool for a pass of lanes over model's server: model's own pool with the connection it holds (so
// the connection that brought the list serves on), or a new empty one; model's streams then run on
// it too. Answers null when no memory is left.
HTTPaccess_ConnPool* HTTPaccess_ConnPoolBegin(HTTPaccess* model);

// How many requests one connection of the pool carries at once: the server's stream limit (at most
// kHTTPaccessMaxStreams) once a connection of the pool speaks h2, else 1.
int HTTPaccess_ConnPoolCapacity(HTTPaccess_ConnPool* pool);

// How many requests the record's connection carries at once: its pool's capacity, 1 when it has none.
int HTTPaccess_ConnCapacity(HTTPaccess* http);

// The number of lanes that may ask for a stream at once: the pool opens another connection while
// its connections carry fewer streams than that.
void HTTPaccess_ConnPoolSetLanes(HTTPaccess_ConnPool* pool, int lanes);

// Lets http's streams run on the pool (which outlives the record's use of it).
void HTTPaccess_ConnPoolJoin(HTTPaccess* http, HTTPaccess_ConnPool* pool);

// After the pass (every lane done with it): model's streams run on a pool of its own again; the
// pool's connections are closed and it is freed.
void HTTPaccess_ConnPoolEnd(HTTPaccess* model, HTTPaccess_ConnPool* pool);

// Several records may share one plain HTTP/1.1 connection (HTTPaccessPipeline.cpp): each is a lane
// of it, and its requests travel on the shared connection in turn, their answers read in the same
// order. The shared connection sends the next requests before the answers arrive (a bounded depth)
// once its server has shown that it keeps connections alive, and never again in the run once one
// of its answers did not match its request.
struct HTTPaccess_Pipeline;
struct HTTPaccess_PipelineServer;

// A record's place on a shared connection; all zero for a record with a connection of its own.
struct HTTPaccess_Lane {
    HTTPaccess_Pipeline* pipeline; // the shared connection, or nullptr
    long ticket;                   // the place of its request in flight in the connection's order; 0: none
    int lost;                      // its request was lost with the connection through no fault of its answer
    int opened;                    // its request was the first on a connection it opened
    int renew;                     // it asks again after a failure: its next request opens a connection
};

// The record of the module's functions: a target, a connection, the run's protocol version, the
// attempts of the current resource, where reports go, and the answer being read on the connection
// (HTTPaccess_ProcessHead sets its framing; HTTPaccess_ReadBody reads the body by it and counts
// bodyLength down).
struct HTTPaccess {
    HTTPaccess_Target target;
    HTTPaccess_Conn conn;
    int http11;                   // requests are HTTP/1.1 (1) or HTTP/1.0 (0); only ever cleared in a run
    int attempt;                  // attempt counter of HTTPaccess_Retrieve
    int startedHttp11;            // the current resource's first attempt was HTTP/1.1 (six in all)
    Reporter* reporter;           // the reports (-a) and traces (-v) of the module (borrowed)
    HTTPaccess_Response response; // the answer being read
    // The blocks the body being read is received into (HTTPaccess_Get sets them from its request for
    // the body's read); nullptr: the module's own.
    const HTTPaccess_BodyBlocks* bodyBlocks;
    // What a shed connection does to the attempts (borrowed); nullptr: it counts like any failure.
    const HTTPaccess_ShedPolicy* shed;
    HTTPaccess_H2Link h2; // the record's HTTP/2 streams (see below)
    HTTPaccess_Lane lane; // its place on a shared connection (HTTPaccess_PipelineAttach)
};

// Receives one block of a response body (never an empty one); answers 0 to go on, anything else to
// stop the transfer. The same context is passed with every block.
typedef int (*HTTPaccess_BodyCallback)(void* context, const char* data, int length);

// Sets buf and bufSize, http11 := 1, port := 80, target.http2 := 1, reporter := the process's
// reporter (Reporter_Process) and every other field to 0 or nullptr.
void HTTPaccess_Init(HTTPaccess* http, char* buffer, int size);

// A record for another connection to model's server: model's target, protocol version, transport
// hook and reporter, with a connection of its own over buffer (none open yet) and no attempt made.
void HTTPaccess_InitLike(HTTPaccess* http, const HTTPaccess* model, char* buffer, int size);

// Parses "http://host[:port]/path" or "https://host[:port]/path" (scheme in any case) and, on the
// first call only, the proxy argument "host[:port]" (port 443 when it names none). Cuts both strings
// in place: host and proxyHost point into them afterwards. Sets host, port, secure and, with a proxy,
// proxyHost and proxyPort; *uriPath gets the text behind the first '/' after the host, without that
// '/' (possibly empty). On failure ("E-1-Invalid URL syntax") the record is left as it was.
// A port that is not a number from 0 to 65535 is refused the same way, and so is a URL with user
// information ("user:password@host"): credentials are given on the command line, never in a URL.
const char* HTTPaccess_SetURL(HTTPaccess* http, char* url, char* proxy, char** uriPath);

// Makes sure a connection is open: uses the kept-alive one while the peer has not closed it, or resolves the
// peer (the proxy when one is set) unless its address is cached, creates a socket and connects. Errors:
// "E-3-HTTPaccess_OpenConn: could not resolve name", "E-1-HTTPaccess_OpenConn: could not get socket",
// "E-2-HTTPaccess_OpenConn: could not connect".
// For a secure record the new connection then gets its tunnel (through a proxy) and its TLS session;
// their failures are final texts that name the reason (HTTPaccessTls.h, HTTPaccessTunnel.h), and the
// connection is closed again.
const char* HTTPaccess_OpenConn(HTTPaccess* http);

// Builds the start of the request head for uri in buf: the request line (absolute form through a
// proxy for http URLs, origin form otherwise), Host (for HTTP/1.0 too, so that a server with several
// sites on one address still answers from the right one) and Authorization: Basic when a user is set. The
// absolute form and Host name the origin's port when it is not the scheme's default (80 for http, 443 for
// https), so that a proxy reaches the right port. The head is left open for HTTPaccess_Retrieve to finish.
// Errors: "E-1-HTTPaccess_GenRequest buffer too small", "E-2-Request too large for buffer".
const char* HTTPaccess_GenRequest(HTTPaccess* http, const char* uri);

// Appends to the open request head in buf the fields that ask for the rest of the body,
// "Range: bytes=N-" and "If-Range: V", when the request's rangeFrom is in use (see
// HTTPaccess_Request); nothing otherwise. Answers 0 when they do not fit.
int HTTPaccess_GenRange(HTTPaccess* http, const HTTPaccess_Request* request);

// Appends to the open request head in buf "Cache-Control: no-cache" and "Pragma: no-cache" (for
// HTTP/1.0 caches) when the request asks caches to revalidate; nothing otherwise. Answers 0 when
// they do not fit.
int HTTPaccess_GenRevalidate(HTTPaccess* http, const HTTPaccess_Request* request);

// Whether [value, end) may stand as a validator in an If-Range field of ours: 1 to
// kHTTPaccessValidatorSize - 1 bytes of printable ASCII (blanks inside), nothing else.
int HTTPaccess_IsUsableValidator(const char* value, const char* end);

// Reads a Content-Range value [value, end) of a 206 answer: "bytes FIRST-LAST/TOTAL" with decimal
// numbers of at most 18 digits each, FIRST <= LAST < TOTAL, white space after it only. Answers 1 and
// the three numbers, or 0 for anything else (no unit, a '*', a missing field, a sign, too many
// digits, a list).
int HTTPaccess_ParseContentRange(const char* value, const char* end, int64_t* first, int64_t* last,
                                 int64_t* total);

// Opens the connection when needed and sends the request text (over TLS on a secure connection).
// Errors: "E-1-HTTPaccess_SendRequest: Could not open connection" (resolving, socket or connect
// failed), "E-3-HTTPaccess_SendRequest. HTTP/1.1 write error" (HTTP/1.1),
// "E-2-HTTPaccess_SendRequest: Could not write socket" (HTTP/1.0), and, when the peer stayed silent
// for the socket layer's time-out, "E-3-HTTPaccess_SendRequest: connection timed out" (connect,
// tunnel or handshake) or "E-3-HTTPaccess_SendRequest: write timed out" (HTTP/1.0; an HTTP/1.1
// write error is class 3 already). A failure of the tunnel or of the
// TLS handshake and verification is answered with its own final text, so that the report names it.
const char* HTTPaccess_SendRequest(HTTPaccess* http, const char* request);

// One step of the Base64 encoder (RFC 2045 alphabet). *accumulator starts at 1 (a marker bit); byte
// is shifted in, and once three bytes are in, four characters are written at out and the accumulator
// is back at 1. Answers the number of characters written, 0 or 4.
int HTTPaccess_Base64Byte(char* out, uint32_t* accumulator, int byte);

// Reads until buf holds a complete response head; *headLength is the offset of the empty line that
// ends it. The answer must begin with "HTTP/1." (any case); the check waits until seven bytes are
// there. Errors: "E-1-HTTPaccess_ReadHead. Excessive response header\n" (buf full without an end of
// head), "E-3-HTTPaccess_ReadHead. read error\n", "E-3-HTTPaccess_ReadHead. Confused headers\n".
const char* HTTPaccess_ReadHead(HTTPaccess* http, int* headLength);

// Interprets the head in buf: sets response.bodyLength (kHTTPaccessUntilClose by default, kHTTPaccessChunked
// for chunked, else Content-Length;
// chunked coding wins over a length wherever the fields stand, and then the connection is not kept)
// and keepAlive (set by an HTTP/1.1 answer to an HTTP/1.1 request, cleared by "Connection: close").
// Field names are compared without regard to case; the value may follow the colon with or without
// blanks and tabs.
// Errors, each closing the connection:
// "E-3-HTTPaccess_ProcessHead. Unsupported Transfer-Encoding\n" (a coding other than chunked alone;
// also clears http11 for the rest of the run) and "E-3-HTTPaccess_ProcessHead. Invalid
// Content-Length\n" (anything but digits and white space, too large, or two fields that differ).
const char* HTTPaccess_ProcessHead(HTTPaccess* http, int headLength);

// Reads the body framed by response.bodyLength; the count bytes at the start of buf are its first bytes. Each
// block goes to callback straight from buf. Bytes behind the body stay at the start of buf (count).
// Errors: "E-2-HTTPaccess_ReadBody callback error", "E-1-HTTPaccess_ReadBody socket read error",
// "E-3-HTTPaccess_ReadBody connection closed before end of body", and for chunked bodies
// "E-3-HTTPaccess_ReadBody bad chunked coding", "E-3-HTTPaccess_ReadBody bad chunked coding no CRLF
// at end of chunk", "E-3-HTTPaccess_ReadBody bad chunked encoding reading entity-headers".
const char* HTTPaccess_ReadBody(HTTPaccess* http, HTTPaccess_BodyCallback callback, void* context);

// One whole GET of uri for a plain request (kHTTPaccessPlainRequest): HTTPaccess_Get with the
// record's own response.
const char* HTTPaccess_Retrieve(HTTPaccess* http, const char* uri, HTTPaccess_BodyCallback callback,
                                void* context);

// One whole GET of uri as request asks: up to three attempts as HTTP/1.1, then (falling back for the
// rest of the run) three as HTTP/1.0. Interim answers (1xx) before the final one are skipped. With an
// expectedLength of 0 or more, a body of any other length is a broken transfer: a Content-Length
// that differs is refused before the body is read, and the body is cut off as soon as it grows
// beyond that length (the callback never sees a byte past it); both answer the ReadBody text below.
// A 200 answer whose body has a content coding other than identity is refused as final, reported
// (133) as "E-2-HTTPaccess_Retrieve Unsupported Content-Encoding". The caller sets attempt to 0 once per
// resource; after a class-3 answer it may call again and the attempts of all calls count together. Answers
// one of: nullptr (the whole body went to callback), "E-3-HTTPaccess_Retrieve error during ReadBody" (the
// receiver must start over and the caller calls again), "E-1-HTTPaccess_Retrieve Status code is not
// 200", "E-4-HTTPaccess_Retrieve failure after retries", "E-5-HTTPaccess_Retrieve failure".
// A request that does not fit the buffer is a fatal report (100), answered as the E-5 failure.
// With rangeFrom in use (see HTTPaccess_Request) a 206 answer whose one Content-Range is exactly
// "bytes rangeFrom-(expectedLength-1)/expectedLength" hands on the rest of the body only (it must
// then hold expectedLength - rangeFrom bytes); any other 206 closes the connection and answers the
// ReadBody text, and so does a 206 from another version of the resource (HTTPaccess_SameValidator)
// or one longer than the rest, and a 403, 412, 416 or 501 answer (the range refused); a 200 hands on
// the whole body. *response is filled from each final answer before
// its body: its rangeAnswer tells the callback which it is. response may be the record's own.
const char* HTTPaccess_Get(HTTPaccess* http, const char* uri, const HTTPaccess_Request* request,
                           HTTPaccess_Response* response, HTTPaccess_BodyCallback callback, void* context);

// Closes the connection if one is open (ending its TLS session with a close_notify when the session
// is sound): conn.sock := 0, conn.tls := nullptr, conn.keepAlive := 0. The run calls it at its end and before
// it follows an absolute redirect line.
void HTTPaccess_CloseConn(HTTPaccess* http);

// The class of an error text: the decimal number that begins at its third character (0 for nullptr
// or a text that is not an error text).
int HTTPaccess_ErrorClass(const char* error);

// ---- Shared connections (HTTPaccessPipeline.cpp) ----

// The most requests sent ahead of their answers on one connection.
constexpr int kHTTPaccessPipelineDepth = 16;

// What a run learns of one server over all its shared connections: whether it has kept a
// connection alive over two answers (and may be sent requests ahead), whether it failed at that
// (and is asked one request at a time from then on). depth: the most requests in flight on one
// connection (1: none ahead). Answers nullptr when no memory is left.
HTTPaccess_PipelineServer* HTTPaccess_PipelineServerNew(int depth);
void HTTPaccess_PipelineServerFree(HTTPaccess_PipelineServer* server);

// Whether requests to model's server may travel ahead of their answers at all: plain http (no TLS)
// at HTTP/1.1.
int HTTPaccess_PipelineSuits(const HTTPaccess* model);

// A shared connection to model's server (its target, transport hook and protocol level), none open
// yet; its traces go to the reporter of the lane that uses it. Answers nullptr without memory.
HTTPaccess_Pipeline* HTTPaccess_PipelineNew(HTTPaccess_PipelineServer* server, const HTTPaccess* model);

// Closes the connection (no lane may be using it) and frees it.
void HTTPaccess_PipelineFree(HTTPaccess_Pipeline* pipeline);

// The block the connection's lanes receive bodies into (kHTTPaccessBodyBlockSize bytes; only the lane
// whose answer is read uses it), to lend as their HTTPaccess_Conn::bodyBlock; nullptr without memory.
char* HTTPaccess_PipelineBodyBlock(HTTPaccess_Pipeline* pipeline);

// Takes over the open connection of record (the model's, say, which brought the list): it becomes
// the shared one, with the answer it carried counted, and record has none. Nothing happens when record
// has no kept-alive plain connection or holds bytes behind its last answer.
void HTTPaccess_PipelineAdopt(HTTPaccess_Pipeline* pipeline, HTTPaccess* record);

// Makes lane (a record made like the connection's model, with a buffer of its own) a lane of the
// shared connection: its requests go there from now on, and its own connection is closed.
void HTTPaccess_PipelineAttach(HTTPaccess* lane, HTTPaccess_Pipeline* pipeline);

// The lane is done with the shared connection (no retrieval of it runs); the last lane to leave
// closes it, so that a server serving few connections at a time can take another.
void HTTPaccess_PipelineDetach(HTTPaccess* lane);

// ---- Lists of byte ranges ----------------------------------------------------------------------
// One GET for several byte ranges of a resource ("Range: bytes=a-b,c-d,..."), whatever form the
// server answers in: a 206 multipart/byteranges body (its parts in any order, neighbours coalesced
// into one part), a 206 with one part for one range (or for neighbours it coalesced), or a 206 that
// serves some of the ranges only. Each byte handed on is one asked for, at its offset in its range;
// a part that was not asked for, overlaps another, runs long or is framed wrongly ends the answer
// before any of its bytes are handed on. A server that ignores Range (200) or refuses it (416) is
// answered as such, with nothing handed on, so the caller can fall back to other requests.

// The bytes first to last (both included) of a resource, as in "bytes=first-last".
struct HTTPaccess_ByteRange {
    int64_t first;
    int64_t last;
};

// At most this many ranges go into one request, and their field value ("bytes=" and the list) is at
// most this long: servers refuse longer fields, and a long list is better asked in several requests.
constexpr int kHTTPaccessMaxRanges = 64;
constexpr int kHTTPaccessMaxRangeField = 2048;

// What the answer to a list of ranges did.
enum HTTPaccess_RangesAnswer {
    HTTPaccess_RangesServed,  // 206: every range went to the callback whole
    HTTPaccess_RangesPartly,  // 206: a sound answer that left out some ranges; ask for those again
    HTTPaccess_RangesIgnored, // 200: the server ignores Range (or If-Range did not match)
    // 416: the ranges lie beyond the resource the server has, or the server takes no list of more
    // than one range (Varnish answers so): ask for the ranges one by one before concluding.
    HTTPaccess_RangesUnsatisfiable,
    HTTPaccess_RangesOtherStatus, // any other final status (status says which)
    HTTPaccess_RangesBroken,      // a 206 that is not what was asked: wrong ranges, framing or version
    HTTPaccess_RangesFailed,      // no whole answer: the connection failed or the callback refused
};

struct HTTPaccess_RangesResult {
    HTTPaccess_RangesAnswer answer;
    int status; // the final answer's status code; 0 when none came
    int served; // ranges handed on whole, in any answer
};

// Receives bytes of range number rangeIndex (an index into the caller's list) that begin
// offsetInRange bytes into it (never an empty block); answers 0 to go on, anything else to stop.
// The blocks of one range arrive in order; ranges arrive in the order the server sends them.
typedef int (*HTTPaccess_RangeCallback)(void* context, int rangeIndex, int64_t offsetInRange,
                                        const char* data, int length);

// How many of the first ranges of the list fit one request (at least 1 for a list of one or more).
int HTTPaccess_RangesPerRequest(const HTTPaccess_ByteRange* ranges, int count);

// One GET of uri for ranges[0..count): 1 to kHTTPaccessMaxRanges ranges in ascending order, none
// overlapping another, within request->expectedLength when that is 0 or more (then every
// Content-Range must name that total); HTTPaccess_RangesPerRequest(ranges, count) must be count.
// request->ifRange, when set, goes into an If-Range field and a 206 must carry that validator;
// rangeFrom must be 0. A class-3 failure of sending or of the head is tried again on a new
// connection, up to three attempts in all; nothing is reported (the -v trace aside): the caller
// decides what a failure means. *result tells what the answer did (and which ranges were served is
// what the callback saw). Answers nullptr when every range was served, else one of
// "E-1-HTTPaccess_GetRanges bad list of ranges" (the arguments; nothing sent),
// "E-3-HTTPaccess_GetRanges not every range was served" (Partly),
// "E-2-HTTPaccess_GetRanges Range ignored" (Ignored), "E-2-HTTPaccess_GetRanges range not
// satisfiable" (Unsatisfiable), "E-1-HTTPaccess_GetRanges status code is not 206" (OtherStatus),
// "E-2-HTTPaccess_GetRanges bad partial answer" (Broken), "E-3-HTTPaccess_GetRanges error during
// ReadBody" or the text of the last failed attempt (Failed), "E-2-HTTPaccess_GetRanges callback
// error" (Failed, the callback refused). Every answer but Served and Partly closes the connection.
const char* HTTPaccess_GetRanges(HTTPaccess* http, const char* uri, const HTTPaccess_Request* request,
                                 const HTTPaccess_ByteRange* ranges, int count,
                                 HTTPaccess_RangeCallback callback, void* context,
                                 HTTPaccess_RangesResult* result);
