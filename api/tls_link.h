// TLS under the server link, when the site configuration asks for it: the same bytes of the
// protocol, inside a TLS session whose server certificate is checked against the site's CA file
// (and its pin, when one is given) and the host the site names.
#ifndef OSTREL_API_TLS_LINK_H
#define OSTREL_API_TLS_LINK_H

#include <string>

#include "api/handle.h"
#include "api/site_config.h"

namespace api {

// Runs the TLS handshake on the connected socket of `c` for `host`. True with c->tls set; false
// with the reason in *why (a certificate that does not verify, a pin that differs, a peer that
// does not speak TLS), c->tls left null.
bool StartTls(Connection* c, const char* host, const SiteConfig& site, std::string* why);

// Frees the TLS session of `c`, if any (the socket is the caller's).
void EndTls(Connection* c);

}  // namespace api

#endif
