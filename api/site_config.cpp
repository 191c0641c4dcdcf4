/*
 * Turns the site's configuration string into a SiteConfig. ParseSiteConfig splits the text into
 * pairs, hands each value to the small parser that fits its key, and fills a local copy that
 * reaches the caller only after the last check, so a rejected string changes nothing. The parsers
 * only return false; the wording of the error is chosen in ParseSiteConfig, which keeps the
 * handshake key's value out of it.
 */
#include "api/site_config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include <strings.h>

#include "jobs/hex.h"
#include "keyvalue/key_value.h"

namespace api {
namespace {

// The whole string must be the number: "80x" stops at the x and fails. errno is cleared first
// because strtol sets it on overflow but does not reset it on success. The bounds must fit in 32
// bits for the cast to keep the value.
bool ParseInt(const std::string& v, long lo, long hi, int32_t* out) {
    if (v.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || n < lo || n > hi) return false;
    *out = static_cast<int32_t>(n);
    return true;
}

// log4cplus level names and values.
bool ParseLevel(const std::string& v, int32_t* out) {
    static const struct {
        const char* name;
        int32_t level;
    } kLevels[] = {
        {"TRACE", 0},     {"DEBUG", 10000}, {"INFO", 20000}, {"WARN", 30000},
        {"ERROR", 40000}, {"FATAL", 50000}, {"OFF", 60000},
    };
    for (const auto& l : kLevels) {
        if (strcasecmp(v.c_str(), l.name) == 0) {
            *out = l.level;
            return true;
        }
    }
    // A value that is no level name may be a number between two of them, such as 25000; a misspelt
    // name fails here.
    return ParseInt(v, 0, 60000, out);
}

bool ParseAddress(const std::string& v, char (&out)[16]) {
    if (v.size() >= sizeof(out)) return false;
    std::memset(out, 0, sizeof(out));
    std::memcpy(out, v.data(), v.size());
    return true;
}

bool ParseHexKey(const std::string& v, uint8_t (&out)[kHandshakeKeyBytes]) {
    std::vector<uint8_t> bytes;
    if (!jobs::HexDecodeAnyCase(v, &bytes) || bytes.size() != kHandshakeKeyBytes) return false;
    std::memcpy(out, bytes.data(), kHandshakeKeyBytes);
    return true;
}

}  // namespace

bool ParseSiteConfig(const char* text, SiteConfig* out, std::string* error) {
    if (text == nullptr) {
        *error = "no site configuration";
        return false;
    }
    SiteConfig config;
    std::set<std::string> seen;
    std::vector<keyvalue::Pair> pairs;
    size_t bad_at = 0;
    if (!keyvalue::ParseSeparated(text, ';', &pairs, &bad_at)) {
        // Not quoted: a mistyped handshake_key would put the secret on the screen.
        *error = "the part at character " + std::to_string(bad_at + 1) + " is not key=value";
        return false;
    }
    for (const keyvalue::Pair& pair : pairs) {
        const std::string& key = pair.key;
        const std::string& value = pair.value;
        if (!seen.insert(key).second) {
            *error = "key '" + key + "' is given twice";
            return false;
        }
        bool ok;
        if (key == "ospid")
            ok = ParseInt(value, 0, 9999, &config.ospid);
        else if (key == "video_ip")
            ok = ParseAddress(value, config.video_ip);
        else if (key == "video_port")
            ok = ParseInt(value, 0, 65535, &config.video_port);
        else if (key == "audio_ip")
            ok = ParseAddress(value, config.audio_ip);
        else if (key == "audio_port")
            ok = ParseInt(value, 0, 65535, &config.audio_port);
        else if (key == "console_level")
            ok = ParseLevel(value, &config.console_threshold);
        else if (key == "file_level")
            ok = ParseLevel(value, &config.file_threshold);
        else if (key == "apitype")
            ok = ParseInt(value, 0, 3, &config.apitype);
        else if (key == "handshake_key") {
            // Handled apart from the other keys, since the shared message below quotes the value.
            if (!ParseHexKey(value, config.handshake_key)) {
                *error = "handshake_key must be 16 hex digits";
                return false;
            }
            continue;
        } else if (key == "tls") {
            ok = ParseInt(value, 0, 1, &config.tls);
        } else if (key == "tls_ca") {
            ok = !value.empty();
            config.tls_ca = value;
        } else if (key == "tls_pin") {
            std::vector<uint8_t> digest;
            ok = jobs::HexDecodeAnyCase(value, &digest) && digest.size() == 32;
            // Encoding the digest again gives one letter case, which StartTls needs as it compares
            // the pin as text.
            config.tls_pin = jobs::HexEncode(digest.data(), digest.size());
        } else {
            *error = "unknown key '" + key + "'";
            return false;
        }
        if (!ok) {
            *error = "bad value for '" + key + "': '" + value + "'";
            return false;
        }
    }
    // Checked after the loop, as the keys may come in any order.
    if (config.tls && config.tls_ca.empty()) {
        *error = "tls=1 needs tls_ca, the certificates that may sign the servers'";
        return false;
    }
    *out = config;
    return true;
}

}  // namespace api
