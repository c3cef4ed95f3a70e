// The application protocol of a TLS connection (see HTTPaccessAlpn.h).
#include "updater/http/HTTPaccessAlpn.h"

#include <cstring>

namespace {

// Each name behind its length byte, in the order of preference.
const unsigned char kOfferH2[] = "\x02h2\x08http/1.1";
const unsigned char kOfferHttp11[] = "\x08http/1.1";

struct ProtocolRow {
    HTTPaccess_Protocol protocol;
    const char* alpn;  // the ALPN name
    const char* trace; // the name in the trace
};

const ProtocolRow kProtocols[] = {
    {HTTPaccess_ProtocolHttp11, "http/1.1", "http/1.1"},
    {HTTPaccess_ProtocolH2, "h2", "h2"},
};

} // namespace

int HTTPaccess_OffersH2(const HTTPaccess* http)
{
    return http->target.secure && http->target.http2 && http->http11 && http->conn.transport == nullptr;
}

const unsigned char* HTTPaccess_AlpnOffer(const HTTPaccess* http, unsigned* length)
{
    if (HTTPaccess_OffersH2(http)) {
        *length = sizeof kOfferH2 - 1;
        return kOfferH2;
    }
    *length = sizeof kOfferHttp11 - 1;
    return kOfferHttp11;
}

HTTPaccess_Protocol HTTPaccess_AlpnChosen(const unsigned char* name, unsigned length)
{
    for (const ProtocolRow& row : kProtocols) {
        if (length == strlen(row.alpn) && memcmp(name, row.alpn, length) == 0) {
            return row.protocol;
        }
    }
    return HTTPaccess_ProtocolHttp11;
}

const char* HTTPaccess_ProtocolName(HTTPaccess_Protocol protocol)
{
    for (const ProtocolRow& row : kProtocols) {
        if (row.protocol == protocol) {
            return row.trace;
        }
    }
    return "http/1.1";
}
