#include "config.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace refserver {

namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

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
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = path + " is a folder, not a settings file";
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            *error = path + ":" + std::to_string(number) + ": expected key=value";
            return false;
        }
        if (!ApplySetting(Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)), s, error)) {
            *error = path + ":" + std::to_string(number) + ": " + *error;
            return false;
        }
    }
    return true;
}

}  // namespace refserver
