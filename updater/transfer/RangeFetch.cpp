// One request a range (see RangeFetch.h), over the HTTP module's request and response steps: the head
// with its Range field, the final answer's head, its Content-Range checked against the range asked
// for, and the body read with the module's own framing.
#include "updater/transfer/RangeFetch.h"

#include "updater/http/HTTPaccessResponse.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

bool Append(HTTPaccess* http, const char* text)
{
    size_t used = strlen(http->conn.buf);
    size_t size = strlen(text);
    if (used + size >= static_cast<size_t>(http->conn.bufSize)) {
        return false;
    }
    memcpy(http->conn.buf + used, text, size + 1);
    return true;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The status code of the head at buf: the number behind the first word.
int StatusCode(const char* p, const char* end)
{
    while (p<end&& static_cast<unsigned char>(*p)> ' ') {
        ++p;
    }
    while (p < end && (*p == ' ' || *p == '\t')) {
        ++p;
    }
    int code = 0;
    for (int digits = 0; p < end && *p >= '0' && *p <= '9' && digits < 3; ++p, ++digits) {
        code = code * 10 + (*p - '0');
    }
    return code;
}

// The value of the head's fields named name (lower case, without the colon): the first one's, into
// [*value, *valueEnd); answers how many such fields the head has.
int FindField(const char* head, const char* end, const char* name, const char** value, const char** valueEnd)
{
    size_t length = strlen(name);
    int found = 0;
    for (const char* line = head; line < end;) {
        const char* lf = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
        const char* lineEnd = lf != nullptr ? lf : end;
        bool match = static_cast<size_t>(lineEnd - line) > length && line[length] == ':';
        for (size_t i = 0; match && i < length; ++i) {
            match = Lower(line[i]) == name[i];
        }
        if (match && found++ == 0) {
            const char* v = line + length + 1;
            while (v < lineEnd && (*v == ' ' || *v == '\t')) {
                ++v;
            }
            const char* e = lineEnd;
            while (e > v && (e[-1] == '\r' || e[-1] == ' ' || e[-1] == '\t')) {
                --e;
            }
            *value = v;
            *valueEnd = e;
        }
        line = lineEnd + (lf != nullptr ? 1 : 0);
    }
    return found;
}

bool IsRefusal(int code)
{
    return code == 403 || code == 412 || code == 416 || code == 501;
}

// The checks of a 206 for range: one Content-Range naming exactly it of the resource's size, no
// multipart body, a body of the range's length.
bool IsTheRange(const HTTPaccess* http, int headLength, const ByteRange& range, int64_t resourceSize)
{
    const char* head = http->conn.buf;
    const char* end = head + headLength;
    const char* value = nullptr;
    const char* valueEnd = nullptr;
    if (FindField(head, end, "content-range", &value, &valueEnd) != 1) {
        return false;
    }
    int64_t first = 0;
    int64_t last = 0;
    int64_t total = 0;
    if (!HTTPaccess_ParseContentRange(value, valueEnd, &first, &last, &total)) {
        return false;
    }
    if (first != range.offset || last != range.offset + range.length - 1 || total != resourceSize) {
        return false;
    }
    if (FindField(head, end, "content-type", &value, &valueEnd) > 0 && valueEnd - value >= 9 &&
        strncmp(value, "multipart", 9) == 0) {
        return false;
    }
    return http->response.bodyLength == kHTTPaccessChunked || http->response.bodyLength == range.length ||
           http->response.bodyLength == kHTTPaccessUntilClose;
}

// The body of one range, held to its length.
struct RangeBody {
    RangeFetch_Callback callback;
    void* context;
    int64_t rest;
    bool stopped;
};

int TakeBlock(void* context, const char* data, int length)
{
    RangeBody* body = static_cast<RangeBody*>(context);
    if (length > body->rest) {
        return -1;
    }
    body->rest -= length;
    if (body->callback(body->context, data, length) != 0) {
        body->stopped = true;
        return -1;
    }
    return 0;
}

// One attempt at one range. Answers the result; transient true when another attempt may do better.
RangeFetchResult FetchOne(HTTPaccess* http, const char* uri, int64_t resourceSize, const ByteRange& range,
                          RangeFetch_Callback callback, void* context, bool* transient, char* why,
                          size_t whySize)
{
    *transient = false;
    char field[96];
    snprintf(field, sizeof field, "Range: bytes=%" PRId64 "-%" PRId64 "\r\n", range.offset,
             range.offset + range.length - 1);
    if (HTTPaccess_GenRequest(http, uri) != nullptr || !Append(http, field) ||
        (http->http11 && !Append(http, "Content-Length: 0\r\n")) || !Append(http, "\r\n")) {
        snprintf(why, whySize, "the request does not fit");
        return RangeFetchFailed;
    }
    const char* error = HTTPaccess_SendRequest(http, http->conn.buf);
    int headLength = 0;
    int code = 0;
    if (error == nullptr) {
        http->conn.count = 0;
        for (int interim = 0; error == nullptr && interim < 16; ++interim) {
            error = HTTPaccess_ReadHead(http, &headLength);
            code = error == nullptr ? StatusCode(http->conn.buf, http->conn.buf + headLength) : 0;
            if (error != nullptr || code < 100 || code > 199) {
                break;
            }
            HTTPaccess_DropHead(http, headLength);
        }
    }
    if (error == nullptr) {
        error = HTTPaccess_ProcessHead(http, headLength);
    }
    if (error != nullptr) {
        *transient = HTTPaccess_ErrorClass(error) == 3;
        snprintf(why, whySize, "the connection failed");
        HTTPaccess_CloseConn(http);
        return RangeFetchFailed;
    }
    snprintf(why, whySize, "HTTP status %d", code);
    if (code == 200) {
        HTTPaccess_CloseConn(http);
        return RangeFetchIgnored;
    }
    if (IsRefusal(code)) {
        HTTPaccess_CloseConn(http);
        return RangeFetchRefused;
    }
    if (code != 206) {
        HTTPaccess_CloseConn(http);
        return RangeFetchFailed;
    }
    if (HTTPaccess_HasContentCoding(http, headLength) || !IsTheRange(http, headLength, range, resourceSize)) {
        snprintf(why, whySize, "a 206 answer with another range");
        HTTPaccess_CloseConn(http);
        return RangeFetchWrong;
    }
    HTTPaccess_DropHead(http, headLength);
    RangeBody body = {callback, context, range.length, false};
    const char* bodyError = HTTPaccess_ReadBody(http, TakeBlock, &body);
    if (body.stopped) {
        HTTPaccess_CloseConn(http);
        return RangeFetchStopped;
    }
    if (bodyError != nullptr || body.rest != 0) {
        HTTPaccess_CloseConn(http);
        // Bytes beyond the range are no transient fault; a body cut short is.
        bool longer = bodyError != nullptr && body.rest == 0;
        snprintf(why, whySize, longer ? "a 206 answer longer than the range" : "the range arrived cut short");
        *transient = !longer;
        return longer ? RangeFetchWrong : RangeFetchFailed;
    }
    if (!http->conn.keepAlive) {
        HTTPaccess_CloseConn(http);
    }
    return RangeFetchOk;
}

} // namespace

RangeFetchResult RangeFetch_Get(HTTPaccess* http, const char* uri, int64_t resourceSize,
                                const ByteRange* ranges, size_t count, RangeFetch_Callback callback,
                                void* context, long* requests, char* why, size_t whySize)
{
    for (size_t i = 0; i < count; ++i) {
        // A range that broke off has handed on some of its bytes: it is not asked for again here.
        bool transient = false;
        *requests += 1;
        RangeFetchResult result =
            FetchOne(http, uri, resourceSize, ranges[i], callback, context, &transient, why, whySize);
        if (result != RangeFetchOk) {
            return result;
        }
    }
    return RangeFetchOk;
}
