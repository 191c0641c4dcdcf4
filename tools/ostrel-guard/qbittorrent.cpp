// qBittorrent's Web API v2 (4.5): a login that sets the SID cookie, then form-encoded requests.
// An answer 403 means the session ended (the client restarted): one new login, then the request
// again.
#include <nlohmann/json.hpp>

#include "tools/ostrel-guard/guard_limits.h"
#include "tools/ostrel-guard/http.h"
#include "tools/ostrel-guard/torrent_client.h"

namespace guard {

namespace {

using nlohmann::json;

// One client's session. Each operation goes through Call, which logs in when needed; List asks
// once for the torrents and then once per torrent for its files.
class Qbittorrent : public TorrentClient {
public:
    explicit Qbittorrent(const ClientSettings& s) : s_(s), http_(kRequestTimeoutMs) {
        while (!s_.url.empty() && s_.url.back() == '/') s_.url.pop_back();
    }

    // Fills *out from two kinds of answers, the torrent list and each torrent's files. The result
    // counts when true is returned: a failure partway leaves the torrents read so far in *out.
    bool List(std::vector<Torrent>* out, std::string* error) override {
        std::string body;
        if (!Call("torrents/info", "", false, &body, error)) return false;
        out->clear();
        // at() and get() throw on a missing or mistyped field, so one odd entry fails the whole
        // list instead of passing with guessed values. A missing tags field is accepted and read
        // as no tags.
        try {
            for (const json& t : json::parse(body)) {
                Torrent r;
                r.hash = t.at("hash").get<std::string>();
                r.id = r.hash;
                r.name = t.at("name").get<std::string>();
                const std::string state = t.at("state").get<std::string>();
                // 4.5 names stopped torrents paused*; later versions stopped*.
                r.stopped = state.rfind("paused", 0) == 0 || state.rfind("stopped", 0) == 0;
                // Zero or less means no limit: -1 gives limit_enabled false and limit 0, while
                // 51200 gives true and 51200.
                const int64_t up = t.at("up_limit").get<int64_t>();
                r.limit_enabled = up > 0;
                r.limit = up > 0 ? up : 0;
                r.uploaded = t.at("uploaded").get<uint64_t>();
                std::string tags = t.value("tags", "");
                // Splits at commas and drops leading spaces: "linux, done" gives "linux" from 0 to
                // 5, then " done" from 6 on, stored as "done".
                for (size_t at = 0; at < tags.size();) {
                    size_t end = tags.find(',', at);
                    if (end == std::string::npos) end = tags.size();
                    std::string one = tags.substr(at, end - at);
                    while (!one.empty() && one.front() == ' ') one.erase(0, 1);
                    if (!one.empty()) r.labels.push_back(one);
                    // The whole tag has to be equal; one that merely contains the guard's tag
                    // doesn't count.
                    r.marked |= one == s_.tag;
                    at = end + 1;
                }
                // In these states the files are not settled, so the flag keeps complete false
                // below even when each file reports full progress.
                r.checking = state.rfind("checking", 0) == 0 || state == "metaDL" || state == "allocating" ||
                             state == "moving" || state == "missingFiles";
                const std::string save = t.at("save_path").get<std::string>();
                std::string files;
                if (!Call("torrents/files", "hash=" + http_.FormEscape(r.hash), false, &files, error)) return false;
                bool all = true;
                for (const json& f : json::parse(files)) {
                    TorrentFile tf;
                    tf.name = f.at("name").get<std::string>();
                    // Adds a slash only where one is needed: /data and /data/ both give
                    // /data/a.bin for a.bin.
                    tf.path = save + (save.empty() || save.back() == '/' ? "" : "/") + tf.name;
                    tf.size = f.at("size").get<uint64_t>();
                    tf.done = f.at("progress").get<double>() >= 1.0;
                    tf.wanted = f.at("priority").get<int>() != 0;
                    // A file with priority 0 is deselected in the client. It stays in the list but
                    // doesn't hold back completeness.
                    if (tf.wanted && !tf.done) all = false;
                    r.files.push_back(tf);
                }
                // The test for files is needed because all stays true when the loop saw none. Two
                // files, one wanted and at 1.0, the other deselected at 0.3, count as complete
                // once amount_left is 0.
                r.complete = all && !r.files.empty() && !r.checking && t.at("amount_left").get<int64_t>() == 0;
                out->push_back(std::move(r));
            }
        } catch (const json::exception& e) {
            *error = s_.name + ": unexpected torrent list from " + s_.url + " (" + e.what() + ")";
            return false;
        }
        return true;
    }

    // The held limit has to be above zero, since zero means no limit here, as Release uses it.
    bool Hold(const Torrent& t, std::string* error) override {
        return Call("torrents/setUploadLimit",
                    "hashes=" + http_.FormEscape(t.hash) + "&limit=" + std::to_string(s_.held), true, nullptr, error);
    }

    // Puts back the limit the caller kept: false sends 0, true with 51200 sends 51200.
    bool Release(const Torrent& t, bool limit_enabled, int64_t limit, std::string* error) override {
        return Call("torrents/setUploadLimit",
                    "hashes=" + http_.FormEscape(t.hash) + "&limit=" + std::to_string(limit_enabled ? limit : 0), true,
                    nullptr, error);
    }

    bool Start(const Torrent& t, std::string* error) override {
        return Call("torrents/resume", "hashes=" + http_.FormEscape(t.hash), true, nullptr, error);
    }

    bool Stop(const Torrent& t, std::string* error) override {
        return Call("torrents/pause", "hashes=" + http_.FormEscape(t.hash), true, nullptr, error);
    }

    // supported is set before the request, so a failed request isn't taken for a client without
    // tags.
    bool Mark(const Torrent& t, const std::string& tag, bool* supported, std::string* error) override {
        *supported = true;
        return Call("torrents/addTags", "hashes=" + http_.FormEscape(t.hash) + "&tags=" + http_.FormEscape(tag), true,
                    nullptr, error);
    }

private:
    // Sends directly and not through Call, which itself calls Login. The SID cookie from the
    // answer stays in http_ and goes along with later requests.
    bool Login(std::string* error) {
        HttpRequest rq;
        rq.url = s_.url + "/api/v2/auth/login";
        rq.post = true;
        rq.body = "username=" + http_.FormEscape(s_.user) + "&password=" + http_.FormEscape(s_.password);
        rq.headers = {"Content-Type: application/x-www-form-urlencoded", "Referer: " + s_.url};
        HttpResponse rs = http_.Send(rq);
        if (!rs.reached) {
            *error = s_.name + ": cannot reach qBittorrent at " + s_.url + ": " + rs.error;
            return false;
        }
        if (rs.status == 403) {
            *error = s_.name + ": qBittorrent at " + s_.url + " bans this address after failed logins";
            return false;
        }
        // qBittorrent can answer 200 to a wrong password as well, so the body has to begin with
        // "Ok.".
        if (rs.status != 200 || rs.body.rfind("Ok.", 0) != 0) {
            *error = s_.name + ": qBittorrent at " + s_.url + " refuses the login of user " + s_.user;
            return false;
        }
        logged_in_ = true;
        return true;
    }

    // Sends one API request, with the form in the query string for a GET and in the body for a
    // POST. A null body means the caller doesn't need the answer's text.
    bool Call(const std::string& method, const std::string& form, bool post, std::string* body, std::string* error) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!logged_in_ && !Login(error)) return false;
            HttpRequest rq;
            rq.url = s_.url + "/api/v2/" + method + (!post && !form.empty() ? "?" + form : "");
            rq.post = post;
            if (post) rq.body = form;
            rq.headers = {"Referer: " + s_.url};
            if (post) rq.headers.push_back("Content-Type: application/x-www-form-urlencoded");
            HttpResponse rs = http_.Send(rq);
            if (!rs.reached) {
                // The client may have restarted by the time it answers again, so the next call
                // begins with a new login.
                logged_in_ = false;
                *error = s_.name + ": cannot reach qBittorrent at " + s_.url + ": " + rs.error;
                return false;
            }
            // A first 403 clears the flag, so the second round logs in and repeats the request. A
            // second 403 leaves the loop for the error below, so a client that refuses each
            // session can't keep this going.
            if (rs.status == 403) {
                logged_in_ = false;
                continue;
            }
            if (rs.status != 200) {
                *error = s_.name + ": qBittorrent refuses " + method + ": HTTP " + std::to_string(rs.status);
                return false;
            }
            if (body) *body = std::move(rs.body);
            return true;
        }
        *error = s_.name + ": qBittorrent at " + s_.url + " ends every session (HTTP 403)";
        return false;
    }

    ClientSettings s_;
    Http http_;
    // What this side believes; a session that the client ended shows up as a 403 on the next
    // request.
    bool logged_in_ = false;
};

}  // namespace

std::unique_ptr<TorrentClient> MakeQbittorrent(const ClientSettings& s) { return std::make_unique<Qbittorrent>(s); }

// Declared outside the unnamed namespace, so it links to a definition in another source file.
std::unique_ptr<TorrentClient> MakeTransmission(const ClientSettings& s);

// Any type other than "transmission" gets the qBittorrent client, so a new type needs its own
// branch here.
std::unique_ptr<TorrentClient> MakeClient(const ClientSettings& s) {
    return s.type == "transmission" ? MakeTransmission(s) : MakeQbittorrent(s);
}

}  // namespace guard
