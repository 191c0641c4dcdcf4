// The site configuration: what OstrelAPIInit reads from its string.
//
// Format: `key=value` pairs separated by ';', whitespace around keys and values ignored. Keys:
// ospid (0-9999), video_ip, video_port, audio_ip, audio_port (ports 0-65535; addresses at most 15
// characters), console_level, file_level (TRACE, DEBUG, INFO, WARN, ERROR, FATAL, OFF or a number),
// apitype (0-3), handshake_key (16 hex digits, the 8-byte handshake constant), tls (0 or 1: the
// link runs inside TLS), tls_ca (a file of the certificates that may sign the servers'; required
// with tls=1), tls_pin (optional: the SHA-256 of the server certificate, 64 hex digits). A key
// that is not given leaves its field zero.
#ifndef OSTREL_API_SITE_CONFIG_H
#define OSTREL_API_SITE_CONFIG_H

#include <cstdint>
#include <string>

namespace api {

constexpr size_t kHandshakeKeyBytes = 8;

struct SiteConfig {
    int32_t ospid = 0;
    char video_ip[16] = {};
    int32_t video_port = 0;
    char audio_ip[16] = {};
    int32_t audio_port = 0;
    int32_t console_threshold = 0;                   // log4cplus level
    int32_t file_threshold = 0;                      // log4cplus level
    int32_t apitype = 0;                             // bit 0 video checks, bit 1 audio checks
    uint8_t handshake_key[kHandshakeKeyBytes] = {};  // secret: never logged
    int32_t tls = 0;
    std::string tls_ca;
    std::string tls_pin;  // lower-case hex, or empty
};

// Reads `text` into `out`. False (with a reason in `error`, which never quotes the handshake key)
// for an unknown or repeated key, a bad number, a value out of range or an address that is too long;
// `out` is then unchanged.
bool ParseSiteConfig(const char* text, SiteConfig* out, std::string* error);

}  // namespace api

#endif
