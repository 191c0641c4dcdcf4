// The server half of the challenge and answer that opens every connection: a fresh 22-byte
// greeting per connection, and the check of the client's 35-byte answer against the shared
// 8-byte constant.
#ifndef OSTREL_TOOLS_REFSERVER_HANDSHAKE_H
#define OSTREL_TOOLS_REFSERVER_HANDSHAKE_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "tools/ostrel-refserver/protocol.h"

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

// The site number of an answer in the client's text form ("OSTRELAPI_001_%04d_"); false otherwise.
bool AnswerSite(const uint8_t* answer, int* ospid);

// Which constant each site answers with: the sites of the key file, and the default (the
// handshake_key setting) for every site the file does not list, when there is one.
class KeyRing {
public:
    KeyRing() = default;
    explicit KeyRing(std::optional<HandshakeKey> default_key) : default_(default_key) {}
    // Null when the site may not connect: cut off in the key file, or unlisted without a default.
    const HandshakeKey* Find(int site) const;
    // The sites of a key file: lines "site=constant" (0 to 9999, 16 hex digits, or "off" to cut a
    // site off even where a default exists), '#' comment lines. The file must be a regular file
    // that only its owner may read or write (0600): a constant others can read opens that site to
    // them. False with a reason that never quotes a constant; the ring is then unchanged.
    bool LoadFile(const std::string& path, std::string* error);
    size_t SiteCount() const { return sites_.size(); }

private:
    std::optional<HandshakeKey> default_;
    std::map<int, std::optional<HandshakeKey>> sites_;  // nullopt: cut off
};

// 16 hex digits; false for anything else.
bool ParseHandshakeKey(const std::string& hex, HandshakeKey* out);

}  // namespace refserver

#endif
