// The server half of the challenge and answer that opens every connection: a fresh 22-byte
// greeting per connection, and the check of the client's 35-byte answer against the shared
// 8-byte constant.
#ifndef OSTREL_TOOLS_REFSERVER_HANDSHAKE_H
#define OSTREL_TOOLS_REFSERVER_HANDSHAKE_H

#include <array>
#include <cstdint>
#include <string>

#include "protocol.h"

namespace refserver {

using HandshakeKey = std::array<uint8_t, kHandshakeKeyBytes>;

// "OSTRELAPI_" and 12 random letters and digits (printable, so a client's log of it stays readable).
std::string MakeGreeting();

// The answer a client with this key and site number sends (used by tests and by the checker of
// the answer).
std::string ExpectedAnswer(const HandshakeKey& key, const std::string& greeting, int ospid);

// True when the answer has the client's text form and the right digest. *ospid gets the site
// number the client named.
bool VerifyAnswer(const HandshakeKey& key, const std::string& greeting, const uint8_t* answer, int* ospid);

// 16 hex digits; false for anything else.
bool ParseHandshakeKey(const std::string& hex, HandshakeKey* out);

}  // namespace refserver

#endif
