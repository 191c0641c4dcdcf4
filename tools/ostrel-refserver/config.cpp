/*
 * Turns textual settings into the fields of Settings, checking each value before it is stored.
 * LoadSettingsFile reads a file, splits it into pairs and passes them in file order to
 * ApplySetting, which handles one key at a time and can also be called directly. A later call for
 * the same key replaces the earlier value, so the order of calls decides which source wins. Errors
 * come back as false with a one-line reason, to which the file loader adds path and line number.
 */
#include "tools/ostrel-refserver/config.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "keyvalue/key_value.h"
#include "platform/task_thread.h"
#include "tools/ostrel-refserver/server_limits.h"

namespace refserver {

namespace {

// Accepts 0 to 65535. The empty check is needed because strtol stops at once on empty text and
// *end is then already the terminator. A number too large for long comes back as the largest long,
// which the range check refuses.
bool ParsePort(const std::string& v, int* out) {
    char* end = nullptr;
    long p = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || p < 0 || p > 65535) return false;
    *out = int(p);
    return true;
}

// Both bounds are included, and *out is written only on success. errno is cleared first because
// strtol sets it on overflow but never resets it, so an old error would otherwise refuse a good
// number.
bool ParseCount(const std::string& v, long lo, long hi, long* out) {
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || errno || n < lo || n > hi) return false;
    *out = n;
    return true;
}

// Matches exactly and in lower case: "Yes" or "on" is refused, and *out keeps its value.
bool ParseYesNo(const std::string& v, bool* out) {
    if (v == "1" || v == "yes" || v == "true")
        *out = true;
    else if (v == "0" || v == "no" || v == "false")
        *out = false;
    else
        return false;
    return true;
}

}  // namespace

// At least 2 threads, even on one processor, and at most kRefServerMaxThreads: 4 processors give 8
// where the cap allows it.
Settings::Settings() {
    // Feature checks are CPU work on SQLite and waits on PostgreSQL: twice the processors keeps
    // both busy.
    server.workers = int(std::clamp(2 * platform::ProcessorCount(), 2u, unsigned(limits::kRefServerMaxThreads)));
}

// Changes *s only when the value passes its check, so a refused value leaves the earlier one in
// place. A new key needs a branch here, or it ends as an unknown setting.
bool ApplySetting(const std::string& key, const std::string& value, Settings* s, std::string* error) {
    if (key == "bind") {
        // addr serves only the check; the address is kept as text.
        in_addr addr;
        if (inet_pton(AF_INET, value.c_str(), &addr) != 1) {
            *error = "bind must be a dotted IPv4 address: " + value;
            return false;
        }
        s->server.bind = value;
    } else if (key == "video_port" || key == "audio_port") {
        if (!ParsePort(value, key == "video_port" ? &s->server.video_port : &s->server.audio_port)) {
            *error = "bad port for " + key + ": " + value;
            return false;
        }
    } else if (key == "metrics_port") {
        if (!ParsePort(value, &s->server.metrics_port)) {
            *error = "bad port for metrics_port: " + value;
            return false;
        }
    } else if (key == "db") {
        if (value.empty()) {
            *error = "empty database path";
            return false;
        }
        s->db = value;
    } else if (key == "handshake_key") {
        if (!ParseHandshakeKey(value, &s->server.key)) {
            *error = "handshake_key must be 16 hex digits";  // the value itself is never echoed
            return false;
        }
        // Set only after the value has parsed, so a refused one does not count as a key that was
        // given.
        s->key_set = true;
    } else if (key == "allow_zero_handshake_key") {
        if (!ParseYesNo(value, &s->allow_zero_key)) {
            *error = "allow_zero_handshake_key must be yes or no";
            return false;
        }
    } else if (key == "max_connections" || key == "max_connections_per_peer" || key == "max_connections_per_site" ||
               key == "max_handshaking") {
        long n;
        // Each connection is a descriptor; the process limit is raised to fit when serving starts.
        if (!ParseCount(value, 1, 1000000, &n)) {
            *error = key + " must be a count from 1 to 1000000: " + value;
            return false;
        }
        (key == "max_connections"            ? s->server.max_connections
         : key == "max_connections_per_peer" ? s->server.max_per_peer
         : key == "max_connections_per_site" ? s->server.max_per_site
                                             : s->server.max_handshaking) = size_t(n);
    } else if (key == "threads") {
        long n;
        if (!ParseCount(value, 0, 256, &n)) {
            *error = "threads must be a count from 0 to 256: " + value;
            return false;
        }
        s->server.workers = int(n);
    } else if (key == "tls_cert" || key == "tls_key") {
        if (value.empty()) {
            *error = "empty path for " + key;
            return false;
        }
        (key == "tls_cert" ? s->server.tls_cert : s->server.tls_key) = value;
    } else if (key == "key_file") {
        if (value.empty()) {
            *error = "empty key file path";
            return false;
        }
        s->server.key_file = value;
    } else if (key == "handshake_wait_s" || key == "idle_wait_s") {
        // Given in seconds, stored in milliseconds: the upper bound 86400 becomes 86400000, which
        // still fits an int.
        long n;
        if (!ParseCount(value, 1, 86400, &n)) {
            *error = key + " must be seconds from 1 to 86400: " + value;
            return false;
        }
        (key == "handshake_wait_s" ? s->server.handshake_wait_ms : s->server.idle_wait_ms) = int(n * 1000);
    } else if (key == "store") {
        if (value != "sqlite" && value != "postgresql") {
            *error = "store must be sqlite or postgresql: " + value;
            return false;
        }
        s->store = value;
    } else if (key == "postgresql") {
        s->postgresql = value;  // may hold a password: never echoed
    } else {
        *error = "unknown setting " + key;
        return false;
    }
    return true;
}

// Stops at the first bad line. Settings from the lines before it are already in *s, so a caller
// should not go on with *s after false.
bool LoadSettingsFile(const std::string& path, Settings* s, std::string* error) {
    std::string text;
    if (!keyvalue::ReadFile(path, "settings file", &text, error)) return false;
    std::vector<keyvalue::Pair> pairs;
    if (!keyvalue::ParseLines(text, &pairs, error)) {
        *error = path + ":" + error->substr(5);  // "line N: ..." becomes "PATH:N: ..."
        return false;
    }
    for (const keyvalue::Pair& p : pairs) {
        if (!ApplySetting(p.key, p.value, s, error)) {
            *error = path + ":" + std::to_string(p.line) + ": " + *error;
            return false;
        }
    }
    return true;
}

}  // namespace refserver
