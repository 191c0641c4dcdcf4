/*
 * Turns the settings text into a checked GuardSettings and picks the default place of the state
 * file. ReadSettings loads the file and passes its text to ParseSettings, which fills a local copy
 * key by key, then settles what depends on several keys. The caller's settings are replaced only
 * once everything has passed, so a failed parse leaves them as they were. Errors come back as text
 * for the user.
 */
#include "tools/ostrel-guard/guard_settings.h"

#include <sys/stat.h>

#include <cstdlib>

#include "cli/options.h"
#include "keyvalue/key_value.h"
#include "platform/limits.h"

namespace guard {

namespace {

// The result is narrowed to int, so `hi` must fit one; the largest passed below is 86400000. On
// failure *out keeps its value.
bool Number(const keyvalue::Pair& p, long lo, long hi, int* out, std::string* error) {
    long long n;
    if (!cli::ParseWhole(p.value.c_str(), lo, hi, &n)) {
        *error = "line " + std::to_string(p.line) + ": " + p.key + " takes a whole number from " + std::to_string(lo) +
                 " to " + std::to_string(hi);
        return false;
    }
    *out = int(n);
    return true;
}

// Finds the client or adds it at its first key, so clients keep the order of the file. The pointer
// holds only until the next client is added, as the vector may move; the parser asks anew for each
// key.
ClientSettings* ClientNamed(GuardSettings* s, const std::string& name) {
    for (ClientSettings& c : s->clients)
        if (c.name == name) return &c;
    s->clients.push_back(ClientSettings());
    s->clients.back().name = name;
    return &s->clients.back();
}

// The scheme is compared in lower case only. For "http" it ends at 4, so the host begins at 7 and
// runs to the next slash; an @ after that slash is part of the path and accepted.
bool GoodUrl(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return false;
    const std::string s = url.substr(0, scheme);
    if (s != "http" && s != "https") return false;
    const size_t end = url.find('/', scheme + 3);
    const std::string authority =
        url.substr(scheme + 3, end == std::string::npos ? std::string::npos : end - scheme - 3);
    // A user or password in the URL would reach every line that names the client.
    return !authority.empty() && authority.find('@') == std::string::npos;
}

}  // namespace

// Keys may come in any order, so whatever combines several of them waits until the loop is done.
bool ParseSettings(const std::string& text, GuardSettings* out, std::string* error) {
    std::vector<keyvalue::Pair> pairs;
    if (!keyvalue::ParseLines(text, &pairs, error)) return false;
    GuardSettings s;
    std::vector<std::string> seen;
    std::string site_file;
    for (const keyvalue::Pair& p : pairs) {
        const std::string where = "line " + std::to_string(p.line) + ": ";
        // Compares whole keys, so the same field of two different clients is no repeat.
        for (const std::string& k : seen)
            if (k == p.key) {
                *error = where + p.key + " is set twice";
                return false;
            }
        seen.push_back(p.key);
        if (p.key == "site") {
            s.site = p.value;
        } else if (p.key == "site_file") {
            site_file = p.value;
        } else if (p.key == "state") {
            s.state = p.value;
        } else if (p.key == "work_dir") {
            s.work_dir = p.value;
        } else if (p.key == "jobs") {
            if (!Number(p, 1, limits::kCheckerMaxJobs, &s.jobs, error)) return false;
        } else if (p.key == "poll_ms") {
            if (!Number(p, 10, 3600000, &s.poll_ms, error)) return false;
        } else if (p.key == "retry_first_ms") {
            if (!Number(p, 10, 3600000, &s.retry_first_ms, error)) return false;
        } else if (p.key == "retry_max_ms") {
            if (!Number(p, 10, 86400000, &s.retry_max_ms, error)) return false;
        } else if (p.key == "feature_timeout") {
            if (!Number(p, 1, 3600, &s.feature_timeout, error)) return false;
        } else if (p.key == "transmission_held_kbps") {
            if (!Number(p, 0, kTransmissionHeldMaxKBps, &s.transmission_held_kbps, error)) return false;
        } else if (p.key == "qbittorrent_held_bps") {
            // Begins at 1, unlike the Transmission key, because 0 would lift the limit here.
            if (!Number(p, 1, kQbittorrentHeldMaxBps, &s.qbittorrent_held_bps, error)) return false;
        } else if (p.key == "start_added") {
            if (p.value != "yes" && p.value != "no") {
                *error = where + "start_added must be yes or no";
                return false;
            }
            s.start_added = p.value == "yes";
        } else if (p.key == "tag") {
            // qBittorrent takes tags as a comma-separated list, so a name with a comma would
            // become two tags.
            if (p.value.empty() || p.value.find(',') != std::string::npos) {
                *error = where + "tag must be a non-empty name without commas";
                return false;
            }
            s.tag = p.value;
        } else if (p.key.rfind("client.", 0) == 0) {
            // Split at the last dot, so a name may contain dots itself. In "client.box.url" that
            // dot is at 10, which gives the name "box" and the field "url". In "client.url" it is
            // at 6, before any name, and the key is refused.
            const size_t dot = p.key.rfind('.');
            const std::string name = p.key.substr(7, dot > 7 ? dot - 7 : 0);
            const std::string field = p.key.substr(dot + 1);
            if (name.empty() || dot <= 7) {
                *error = where + "expected client.NAME.type, .url, .user or .password";
                return false;
            }
            ClientSettings* c = ClientNamed(&s, name);
            if (field == "type") {
                if (p.value != "transmission" && p.value != "qbittorrent") {
                    *error = where + p.key + " must be transmission or qbittorrent";
                    return false;
                }
                c->type = p.value;
            } else if (field == "url") {
                if (!GoodUrl(p.value)) {
                    *error = where + p.key +
                             " must be an http:// or https:// URL without a user or password (they have keys of "
                             "their own)";
                    return false;
                }
                c->url = p.value;
            } else if (field == "user") {
                c->user = p.value;
            } else if (field == "password") {
                c->password = p.value;
                // Makes ReadSettings look at the file's permissions.
                s.has_password = true;
            } else {
                *error = where + "unknown key " + p.key;
                return false;
            }
        } else {
            *error = where + "unknown key " + p.key;
            return false;
        }
    }
    if (!site_file.empty()) {
        if (!s.site.empty()) {
            *error = "site and site_file are both set";
            return false;
        }
        std::string site_text;
        if (!keyvalue::ReadFile(site_file, "site file", &site_text, error)) return false;
        for (const keyvalue::Line& l : keyvalue::MeaningfulLines(site_text)) {
            // Joins the lines into one string without doubling a separator: "a", "b;" and "c"
            // become "a;b;c".
            if (!s.site.empty() && s.site.back() != ';') s.site += ";";
            s.site += l.text;
        }
    }
    if (s.site.empty()) {
        *error = "no site configuration (site or site_file)";
        return false;
    }
    if (s.clients.empty()) {
        *error = "no client (client.NAME.type and client.NAME.url)";
        return false;
    }
    // A client exists as soon as one of its keys is seen, so a lone user key is caught here. The
    // tag and the limit are copied last because their keys may follow the client's. The unit of
    // `held` depends on the type: KB/s for Transmission, bytes/s for qBittorrent.
    for (ClientSettings& c : s.clients) {
        if (c.type.empty() || c.url.empty()) {
            *error = "client " + c.name + " needs client." + c.name + ".type and client." + c.name + ".url";
            return false;
        }
        c.tag = s.tag;
        c.held = c.type == "transmission" ? s.transmission_held_kbps : s.qbittorrent_held_bps;
    }
    // Keeps the back-off from shrinking below its first step: 5000 with a maximum of 2000 waits
    // 5000 each time.
    if (s.retry_max_ms < s.retry_first_ms) s.retry_max_ms = s.retry_first_ms;
    *out = std::move(s);
    return true;
}

// The warning is written only when there is one and does not make the call fail; errors get the
// path put in front.
bool ReadSettings(const std::string& path, GuardSettings* out, std::string* error, std::string* warning) {
    std::string text;
    if (!keyvalue::ReadFile(path, "settings file", &text, error)) return false;
    if (!ParseSettings(text, out, error)) {
        *error = path + ": " + *error;
        return false;
    }
    struct stat st;
    // The mask covers the group's and others' bits: mode 0640 leaves 040 and warns, 0600 leaves 0.
    if (out->has_password && stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        *warning = path + " holds passwords and others may read it (chmod 600 " + path + ")";
    return true;
}

// The first usable variable wins: STATE_DIRECTORY, then XDG_STATE_HOME, then HOME. This only
// builds the path and creates no directory.
std::string DefaultStatePath() {
    if (const char* d = std::getenv("STATE_DIRECTORY"); d && *d) {
        // systemd may pass several directories separated by colons; "/a:/b" gives "/a/state.db".
        std::string first(d);
        return first.substr(0, first.find(':')) + "/state.db";
    }
    // A relative value is ignored, as the XDG rules ask for absolute paths.
    if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/') return std::string(x) + "/ostrel-guard/state.db";
    const char* home = std::getenv("HOME");
    // Without HOME the path is relative to the working directory.
    return std::string(home && *home ? home : ".") + "/.local/state/ostrel-guard/state.db";
}

}  // namespace guard
