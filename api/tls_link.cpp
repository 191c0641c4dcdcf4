/*
 * Puts a client session of TLS 1.2 or later on a connected socket and checks the server before any
 * protocol bytes pass. StartTls sets the CA file and the expected host first, since SSL_connect
 * applies them during the handshake, and compares the pin afterwards. Only a session that passed
 * all of this is stored in c->tls, which the link's sends and receives then use until EndTls.
 */
#include "api/tls_link.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>

#include "jobs/hex.h"

namespace api {

namespace {

struct CtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};

// Reports the oldest error in OpenSSL's queue and drops the rest, so that a later call does not
// report them.
std::string LastError() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "the peer does not speak TLS or closed the connection";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}

}  // namespace

bool StartTls(Connection* c, const char* host, const SiteConfig& site, std::string* why) {
    // Errors left by earlier OpenSSL calls on this thread would otherwise be reported as this
    // one's.
    ERR_clear_error();
    std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        *why = "no TLS context: " + LastError();
        return false;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(ctx.get(), site.tls_ca.c_str(), nullptr) != 1) {
        *why = "cannot read the CA file " + site.tls_ca + ": " + LastError();
        return false;
    }
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
    if (!ssl || SSL_set_fd(ssl.get(), c->m_sock) != 1) {
        *why = "no TLS session: " + LastError();
        return false;
    }
    // The certificate must name the host as the site wrote it: an address as an IP entry, a name
    // as a DNS entry (and sent as the server name).
    in_addr ip{};
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    const bool is_ip = inet_pton(AF_INET, host, &ip) == 1;
    if (is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host) != 1 : X509_VERIFY_PARAM_set1_host(param, host, 0) != 1) {
        *why = std::string("cannot check certificates for ") + host;
        return false;
    }
    if (!is_ip) SSL_set_tlsext_host_name(ssl.get(), host);
    if (SSL_connect(ssl.get()) != 1) {
        // A rejected certificate also ends as a failed handshake; the verify result tells the two
        // apart.
        const long verdict = SSL_get_verify_result(ssl.get());
        *why = verdict != X509_V_OK ? std::string("server certificate not accepted: ") +
                                          X509_verify_cert_error_string(verdict)
                                    : "TLS handshake failed: " + LastError();
        return false;
    }
    // The digest covers the whole certificate, so a renewed one needs a new pin even from the same
    // CA. The text comparison relies on the lower-case form that ParseSiteConfig stores.
    if (!site.tls_pin.empty()) {
        X509* cert = SSL_get1_peer_certificate(ssl.get());
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        const bool digested = cert && X509_digest(cert, EVP_sha256(), md, &len) == 1;
        X509_free(cert);
        if (!digested || jobs::HexEncode(md, len) != site.tls_pin) {
            *why = "server certificate does not match tls_pin";
            return false;
        }
    }
    // The context lives as long as the session that holds a reference to it.
    c->tls = ssl.release();
    return true;
}

void EndTls(Connection* c) {
    if (!c->tls) return;
    SSL_free(c->tls);
    // LinkSend and LinkRecv choose their path by this pointer, and with it null a second call
    // finds nothing to free.
    c->tls = nullptr;
}

}  // namespace api
