// The TLS layer (see HTTPaccessTls.h): an OpenSSL client session whose records travel through a BIO
// over the record's raw transport, so that plain sockets, the CONNECT tunnel and a test's transport
// all carry TLS the same way, and a send never raises SIGPIPE.
#include "updater/http/HTTPaccessTls.h"

#include "updater/http/HTTPaccessAlpn.h"
#include "updater/http/HTTPaccessReason.h"
#include "updater/http/HTTPaccessTransport.h"

#include <arpa/inet.h>
#include <cstring>
#include <new>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

struct HTTPaccess_TlsSession {
    SSL* ssl;
    const HTTPaccess_Transport* transport; // carries the raw bytes
    SOCKET sock;                           // the connection the session was started on
    int eof;                               // the transport reported the end of the stream
    int failed;                            // a fatal error: no close_notify may follow
    HTTPaccess_Protocol protocol;          // what ALPN agreed on
};

namespace {

const char kVerifyFailed[] = "E-2-HTTPaccess_OpenConn: TLS certificate verification failed";
const char kHandshakeFailed[] = "E-2-HTTPaccess_OpenConn: TLS handshake failed";
const char kSetupFailed[] = "E-1-HTTPaccess_OpenConn: TLS set-up failed";

// --- The BIO over the raw transport ---------------------------------------------------------------

int BioWrite(BIO* bio, const char* data, int length)
{
    BIO_clear_retry_flags(bio);
    HTTPaccess_TlsSession* session = static_cast<HTTPaccess_TlsSession*>(BIO_get_data(bio));
    const HTTPaccess_Transport* transport = session->transport;
    int sent = transport->Send(transport->context, session->sock, data, length);
    return sent == length ? length : -1;
}

int BioRead(BIO* bio, char* data, int length)
{
    BIO_clear_retry_flags(bio);
    HTTPaccess_TlsSession* session = static_cast<HTTPaccess_TlsSession*>(BIO_get_data(bio));
    const HTTPaccess_Transport* transport = session->transport;
    int received = transport->Receive(transport->context, session->sock, data, length);
    if (received == 0) {
        session->eof = 1;
    }
    return received;
}

long BioCtrl(BIO* bio, int command, long, void*)
{
    if (command == BIO_CTRL_FLUSH) {
        return 1;
    }
    if (command == BIO_CTRL_EOF) {
        HTTPaccess_TlsSession* session = static_cast<HTTPaccess_TlsSession*>(BIO_get_data(bio));
        return session != nullptr && session->eof ? 1 : 0;
    }
    return 0;
}

int BioCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

// The method table, made once for the process and kept (it holds no per-connection state). The
// first connection of every transfer thread may ask for it at the same time: the initialiser of a
// function-local static runs exactly once. Null when OpenSSL had no memory for it.
BIO_METHOD* TransportMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "HTTPaccess transport");
        if (made != nullptr) {
            BIO_meth_set_write(made, BioWrite);
            BIO_meth_set_read(made, BioRead);
            BIO_meth_set_ctrl(made, BioCtrl);
            BIO_meth_set_create(made, BioCreate);
        }
        return made;
    }();
    return method;
}

// --- Reasons --------------------------------------------------------------------------------------

// OpenSSL's reason for the last error on the queue, or fallback; the queue is emptied.
const char* QueueReason(const char* fallback)
{
    unsigned long code = ERR_peek_last_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    ERR_clear_error();
    return reason != nullptr ? reason : fallback;
}

// The error text with its reason, and the same reason in the record's words for the final report.
const char* Failure(HTTPaccess* http, const char* prefix, const char* reason)
{
    HTTPaccess_SetReason(http, prefix == kVerifyFailed ? HTTPaccess_ReasonCertificate : HTTPaccess_ReasonTls,
                         reason);
    return HTTPaccess_DetailedError(prefix, reason);
}

const char* SetupFailure(HTTPaccess* http, const char* reason)
{
    ERR_clear_error();
    return Failure(http, kSetupFailed, reason);
}

// Why a handshake that did not complete failed: the verification result first (it names the fault
// in the certificate), then what the transport saw, then OpenSSL's own reason.
const char* HandshakeFailure(HTTPaccess* http, const HTTPaccess_TlsSession* session)
{
    long verify = SSL_get_verify_result(session->ssl);
    if (verify != X509_V_OK) {
        ERR_clear_error();
        return Failure(http, kVerifyFailed, X509_verify_cert_error_string(verify));
    }
    if (session->eof) {
        ERR_clear_error();
        return Failure(http, kHandshakeFailed, "the server closed the connection");
    }
    return Failure(http, kHandshakeFailed, QueueReason("the connection failed"));
}

// --- Session set-up -------------------------------------------------------------------------------

// A context for one session: TLS 1.2 or newer, peer verification against the default paths.
SSL_CTX* NewContext()
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        return nullptr;
    }
    bool ready = SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
                 SSL_CTX_set_default_verify_paths(context) == 1;
    if (!ready) {
        SSL_CTX_free(context);
        return nullptr;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return context;
}

// Names the server for SNI and for the check of its certificate. Answers 0 when OpenSSL refused.
int SetPeerName(SSL* ssl, const char* host)
{
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    in_addr address;
    if (inet_pton(AF_INET, host, &address) == 1) {
        return X509_VERIFY_PARAM_set1_ip_asc(param, host);
    }
    return SSL_set1_host(ssl, host) == 1 && SSL_set_tlsext_host_name(ssl, host) == 1;
}

void FreeSession(HTTPaccess_TlsSession* session)
{
    SSL_free(session->ssl);
    delete session;
}

} // namespace

const char* HTTPaccess_TlsStart(HTTPaccess* http)
{
    ERR_clear_error();
    // An empty name would switch the name check off: no certificate could then be refused for it.
    if (http->target.host == nullptr || http->target.host[0] == '\0') {
        return SetupFailure(http, "no host name");
    }
    BIO_METHOD* method = TransportMethod();
    SSL_CTX* context = method != nullptr ? NewContext() : nullptr;
    if (context == nullptr) {
        return SetupFailure(http, QueueReason("no TLS context"));
    }
    SSL* ssl = SSL_new(context);
    // The session holds its own reference to the context.
    SSL_CTX_free(context);
    if (ssl == nullptr) {
        return SetupFailure(http, QueueReason("no TLS session"));
    }
    HTTPaccess_TlsSession* session = new (std::nothrow) HTTPaccess_TlsSession{
        ssl, HTTPaccess_RawTransport(http), http->conn.sock, 0, 0, HTTPaccess_ProtocolHttp11};
    if (session == nullptr) {
        SSL_free(ssl);
        return SetupFailure(http, "no memory");
    }
    if (!SetPeerName(ssl, http->target.host)) {
        FreeSession(session);
        return SetupFailure(http, "the host name cannot be checked");
    }
    unsigned offerLength = 0;
    const unsigned char* offer = HTTPaccess_AlpnOffer(http, &offerLength);
    if (SSL_set_alpn_protos(ssl, offer, offerLength) != 0) {
        FreeSession(session);
        return SetupFailure(http, "the protocols cannot be offered");
    }
    BIO* bio = BIO_new(method);
    if (bio == nullptr) {
        FreeSession(session);
        return SetupFailure(http, QueueReason("no BIO"));
    }
    BIO_set_data(bio, session);
    SSL_set_bio(ssl, bio, bio);
    SSL_set_connect_state(ssl);
    if (SSL_connect(ssl) != 1) {
        const char* error = HandshakeFailure(http, session);
        FreeSession(session);
        return error;
    }
    // SSL_VERIFY_PEER already refuses a handshake whose chain or name does not verify; this check
    // keeps that promise even if a later change loosened the mode.
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK || SSL_get0_peer_certificate(ssl) == nullptr) {
        FreeSession(session);
        const char* reason = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : "no certificate";
        return Failure(http, kVerifyFailed, reason);
    }
    const unsigned char* chosen = nullptr;
    unsigned chosenLength = 0;
    SSL_get0_alpn_selected(ssl, &chosen, &chosenLength);
    session->protocol = HTTPaccess_AlpnChosen(chosen, chosenLength);
    // A server may pick only what was offered.
    if (session->protocol == HTTPaccess_ProtocolH2 && !HTTPaccess_OffersH2(http)) {
        session->protocol = HTTPaccess_ProtocolHttp11;
    }
    http->conn.tls = session;
    return nullptr;
}

int HTTPaccess_TlsIsH2(const HTTPaccess* http)
{
    return http->conn.tls != nullptr && http->conn.tls->protocol == HTTPaccess_ProtocolH2;
}

int HTTPaccess_TlsPending(const HTTPaccess* http)
{
    HTTPaccess_TlsSession* session = http->conn.tls;
    return session != nullptr && !session->failed && SSL_has_pending(session->ssl) ? 1 : 0;
}

void HTTPaccess_TlsReadAhead(HTTPaccess* http)
{
    if (http->conn.tls != nullptr) {
        SSL_set_read_ahead(http->conn.tls->ssl, 1);
    }
}

int HTTPaccess_TlsSend(HTTPaccess* http, const char* data, int length)
{
    HTTPaccess_TlsSession* session = http->conn.tls;
    if (session == nullptr || session->failed) {
        return -1;
    }
    if (length <= 0) {
        return length == 0 ? 0 : -1;
    }
    ERR_clear_error();
    int written = SSL_write(session->ssl, data, length);
    if (written != length) {
        session->failed = 1;
        ERR_clear_error();
        return -1;
    }
    return written;
}

int HTTPaccess_TlsReceive(HTTPaccess* http, char* data, int length)
{
    HTTPaccess_TlsSession* session = http->conn.tls;
    if (session == nullptr || session->failed || length <= 0) {
        return -1;
    }
    ERR_clear_error();
    int received = SSL_read(session->ssl, data, length);
    if (received > 0) {
        return received;
    }
    int reason = SSL_get_error(session->ssl, received);
    ERR_clear_error();
    if (reason == SSL_ERROR_ZERO_RETURN) {
        return 0;
    }
    session->failed = 1;
    return -1;
}

void HTTPaccess_TlsEnd(HTTPaccess* http)
{
    HTTPaccess_TlsSession* session = http->conn.tls;
    if (session == nullptr) {
        return;
    }
    http->conn.tls = nullptr;
    // A close_notify only on a sound session and only over the socket it belongs to: after a fatal
    // error OpenSSL forbids it, and a handle that was given up may be another connection by now.
    if (!session->failed && http->conn.sock != 0 && http->conn.sock == session->sock) {
        ERR_clear_error();
        SSL_shutdown(session->ssl);
        ERR_clear_error();
    }
    FreeSession(session);
}
