// The reasons of failed connections (see HTTPaccessReason.h): one table of texts, the filling of
// their fields, and the thread's last-error record that holds the reason until it is reported.
#include "updater/http/HTTPaccessReason.h"

#include <cstdio>
#include <cstring>

namespace {

// In a text: "%p" the peer connected to ("HOST:PORT", or "proxy HOST:PORT"), "%n" its name alone
// ("HOST" or "proxy HOST"), "%o" the origin ("HOST:PORT", with " through proxy HOST:PORT" behind
// it when there is a proxy), "%s" the socket layer's time-out in seconds, "%r" its lowest rate and
// window ("32 bytes/s over 60 s"), "%d" the detail.
struct ReasonText {
    HTTPaccess_ReasonKind kind;
    const char* text;
};

const ReasonText kReasonTexts[] = {
    {HTTPaccess_ReasonResolve, "cannot resolve %n: %d"},
    {HTTPaccess_ReasonRefused, "connection refused by %p"},
    {HTTPaccess_ReasonConnect, "cannot connect to %p: %d"},
    {HTTPaccess_ReasonConnectTimedOut, "timed out: no connection to %p within %s s"},
    {HTTPaccess_ReasonReceiveTimedOut, "timed out: no data from %p for %s s"},
    {HTTPaccess_ReasonSendTimedOut, "timed out: %p took no data for %s s"},
    {HTTPaccess_ReasonTooSlow, "too slow: less than %r from %p"},
    {HTTPaccess_ReasonCertificate, "TLS failure with %o: certificate verify failed (%d)"},
    {HTTPaccess_ReasonTls, "TLS failure with %o: %d"},
};

// The text being built: always terminated, cut at the end of the buffer.
struct Builder {
    char* out;
    size_t size;
    size_t used;
};

void Put(Builder* b, const char* text)
{
    for (const char* p = text != nullptr ? text : ""; *p != '\0' && b->used + 1 < b->size; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        b->out[b->used++] = c >= 0x20 && c <= 0x7e ? static_cast<char>(c) : '?';
    }
    b->out[b->used] = '\0';
}

void PutNumber(Builder* b, int value)
{
    char digits[16];
    snprintf(digits, sizeof digits, "%d", value);
    Put(b, digits);
}

void PutAuthority(Builder* b, const char* host, int port)
{
    Put(b, host);
    Put(b, ":");
    PutNumber(b, port);
}

// The time-out in seconds: "60", or with the fraction a time-out in milliseconds has ("1.5").
void PutSeconds(Builder* b, int milliseconds)
{
    char text[24];
    int fraction = milliseconds % 1000;
    if (fraction == 0) {
        snprintf(text, sizeof text, "%d", milliseconds / 1000);
    } else {
        snprintf(text, sizeof text, "%d.%03d", milliseconds / 1000, fraction);
        size_t length = strlen(text);
        while (text[length - 1] == '0') {
            text[--length] = '\0';
        }
    }
    Put(b, text);
}

void PutField(Builder* b, char field, const HTTPaccess* http, const char* detail)
{
    bool proxy = http->target.proxyHost != nullptr;
    switch (field) {
    case 'p':
        Put(b, proxy ? "proxy " : "");
        PutAuthority(b, proxy ? http->target.proxyHost : http->target.host,
                     proxy ? http->target.proxyPort : http->target.port);
        return;
    case 'n':
        Put(b, proxy ? "proxy " : "");
        Put(b, proxy ? http->target.proxyHost : http->target.host);
        return;
    case 'o':
        PutAuthority(b, http->target.host, http->target.port);
        if (proxy) {
            Put(b, " through proxy ");
            PutAuthority(b, http->target.proxyHost, http->target.proxyPort);
        }
        return;
    case 's':
        PutSeconds(b, Socket_GetTimeout());
        return;
    case 'r': {
        int bytes = 0;
        int windowMs = 0;
        Socket_GetLowSpeed(&bytes, &windowMs);
        PutNumber(b, bytes);
        Put(b, bytes == 1 ? " byte/s over " : " bytes/s over ");
        PutSeconds(b, windowMs);
        Put(b, " s");
        return;
    }
    default:
        Put(b, detail != nullptr ? detail : "unknown");
        return;
    }
}

// Whether the record's code is one of a connection's causes (the table's kinds).
bool IsConnectionCode(LastErrorCode code)
{
    for (const ReasonText& row : kReasonTexts) {
        if (static_cast<LastErrorCode>(row.kind) == code) {
            return true;
        }
    }
    return false;
}

} // namespace

void HTTPaccess_SetReason(const HTTPaccess* http, HTTPaccess_ReasonKind kind, const char* detail,
                          int sysErrno)
{
    char text[kLastErrorTextSize];
    Builder b = {text, sizeof text, 0};
    text[0] = '\0';
    for (const ReasonText& row : kReasonTexts) {
        if (row.kind != kind) {
            continue;
        }
        for (const char* p = row.text; *p != '\0'; ++p) {
            if (p[0] == '%' && p[1] != '\0') {
                PutField(&b, p[1], http, detail);
                ++p;
                continue;
            }
            char one[2] = {*p, '\0'};
            Put(&b, one);
        }
        break;
    }
    bool proxy = http->target.proxyHost != nullptr;
    LastError_Set(static_cast<LastErrorCode>(kind), sysErrno,
                  proxy ? http->target.proxyHost : http->target.host,
                  proxy ? http->target.proxyPort : http->target.port, text);
}

void HTTPaccess_ReportReason(HTTPaccess* http)
{
    const LastError* last = LastError_Get();
    if (!IsConnectionCode(last->code) || last->text[0] == '\0') {
        return;
    }
    Report_Write(http->reporter, ReportConnReason, {last->text});
    LastError_Clear();
}

void HTTPaccess_RetryReason(const HTTPaccess* http, char* out, size_t size)
{
    static const char kTimedOut[] = "timed out: ";
    Builder b = {out, size, 0};
    out[0] = '\0';
    const LastError* last = LastError_Get();
    if (IsConnectionCode(last->code) && last->text[0] != '\0') {
        bool timedOut = strncmp(last->text, kTimedOut, sizeof kTimedOut - 1) == 0;
        Put(&b, last->text + (timedOut ? sizeof kTimedOut - 1 : 0));
        return;
    }
    Put(&b, "no whole answer from ");
    PutField(&b, 'p', http, nullptr);
}

void HTTPaccess_ClearReason()
{
    if (IsConnectionCode(LastError_Get()->code)) {
        LastError_Clear();
    }
}
