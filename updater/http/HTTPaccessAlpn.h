// The application protocol of a TLS connection (not for callers): what the record offers by ALPN,
// what the server picked, and the name a trace gives it.
#pragma once

#include "updater/http/HTTPaccess.h"

enum HTTPaccess_Protocol {
    HTTPaccess_ProtocolHttp11, // HTTP/1.1 (or 1.0): the server picked it, picked nothing, or h2 was not
                               // offered
    HTTPaccess_ProtocolH2,     // HTTP/2 over TLS
};

// Whether a new TLS connection of the record offers h2: target.http2 and http11 are set (a record
// that fell back to HTTP/1.0 speaks that alone) and no test transport is under it (h2's connections
// are read by waiting on their socket).
int HTTPaccess_OffersH2(const HTTPaccess* http);

// The ALPN list of the record's new connection in wire form (*length bytes): "h2" then "http/1.1",
// or "http/1.1" alone.
const unsigned char* HTTPaccess_AlpnOffer(const HTTPaccess* http, unsigned* length);

// The protocol of a name the server picked ([name, name + length); none: length 0).
HTTPaccess_Protocol HTTPaccess_AlpnChosen(const unsigned char* name, unsigned length);

// The name in the -v line "[protocol NAME]".
const char* HTTPaccess_ProtocolName(HTTPaccess_Protocol protocol);
