#include "config.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <vector>

#include "keyvalue/key_value.h"

namespace refserver {

namespace {

bool ParsePort(const std::string& v, int* out) {
    char* end = nullptr;
    long p = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || p < 0 || p > 65535) return false;
    *out = int(p);
    return true;
}

}  // namespace

bool ApplySetting(const std::string& key, const std::string& value, Settings* s, std::string* error) {
    if (key == "bind") {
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
        s->key_set = true;
    } else {
        *error = "unknown setting " + key;
        return false;
    }
    return true;
}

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
