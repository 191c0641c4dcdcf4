// Transmission's RPC: JSON over HTTP POST; every answer 409 hands out the session id the next
// request must carry; basic authentication where the daemon asks for it.
#include <nlohmann/json.hpp>

#include "tools/ostrel-guard/guard_limits.h"
#include "tools/ostrel-guard/http.h"
#include "tools/ostrel-guard/torrent_client.h"

namespace guard {

namespace {

using nlohmann::json;

// Transmission's torrent status numbers.
constexpr int kStatusStopped = 0;
// Waiting for a check counts as checking too: List reports both states as checking, and neither
// lets a torrent be complete.
constexpr int kStatusCheckWait = 1;
constexpr int kStatusChecking = 2;

// Every request goes through Call, which keeps the session id from one request to the next. List
// also learns whether the daemon has labels, and Mark relies on that, so List has to succeed on
// the same object before Mark can do anything.
class Transmission : public TorrentClient {
public:
    explicit Transmission(const ClientSettings& s) : s_(s), http_(kRequestTimeoutMs) {}

    // Clears out only once the daemon has answered. A torrent with a missing or mistyped field
    // ends the whole list with false, and out may then hold the torrents read before it, so use
    // out only on true.
    bool List(std::vector<Torrent>* out, std::string* error) override {
        json args = {{"fields",
                      {"id", "hashString", "name", "downloadDir", "status", "leftUntilDone", "files", "fileStats",
                       "uploadLimited", "uploadLimit", "uploadedEver", "labels"}}};
        json answer;
        if (!Call("torrent-get", args, &answer, error)) return false;
        out->clear();
        try {
            for (const json& t : answer.at("torrents")) {
                Torrent r;
                r.id = std::to_string(t.at("id").get<int64_t>());
                r.hash = t.at("hashString").get<std::string>();
                r.name = t.at("name").get<std::string>();
                const std::string dir = t.at("downloadDir").get<std::string>();
                const int status = t.at("status").get<int>();
                r.stopped = status == kStatusStopped;
                r.checking = status == kStatusChecking || status == kStatusCheckWait;
                r.limit_enabled = t.at("uploadLimited").get<bool>();
                r.limit = t.at("uploadLimit").get<int64_t>();
                r.uploaded = t.at("uploadedEver").get<uint64_t>();
                if (t.contains("labels")) {
                    // The field's presence is what counts, not its content: a torrent with an
                    // empty label list proves support just as well. The flag is never set back.
                    labels_known_ = true;
                    for (const json& l : t.at("labels")) r.labels.push_back(l.get<std::string>());
                    for (const std::string& l : r.labels) r.marked |= l == s_.tag;
                }
                const json& files = t.at("files");
                const json& stats = t.at("fileStats");
                // Stays true while every wanted file is done; files the user left out do not count
                // against the torrent.
                bool all = true;
                for (size_t i = 0; i < files.size(); ++i) {
                    TorrentFile f;
                    f.name = files[i].at("name").get<std::string>();
                    f.path = dir + "/" + f.name;
                    f.size = files[i].at("length").get<uint64_t>();
                    // A file of size 0 is done from the start, as 0 equals 0.
                    f.done = files[i].at("bytesCompleted").get<uint64_t>() == f.size;
                    // fileStats runs parallel to files by index. A file without an entry there
                    // counts as wanted, so it must be fully there before the torrent is complete.
                    f.wanted = i < stats.size() ? stats[i].at("wanted").get<bool>() : true;
                    if (f.wanted && !f.done) all = false;
                    r.files.push_back(f);
                }
                // Metadata not yet known (a magnet) has no files: nothing to screen, not complete.
                r.complete = all && !files.empty() && t.at("leftUntilDone").get<int64_t>() == 0 &&
                             status != kStatusChecking && status != kStatusCheckWait;
                out->push_back(std::move(r));
            }
        } catch (const json::exception& e) {
            *error = s_.name + ": unexpected torrent list from " + s_.url + " (" + e.what() + ")";
            return false;
        }
        return true;
    }

    // Overwrites the torrent's own limit, and a List after this reports the held one. The caller
    // must keep limit_enabled and limit from before the hold to hand them to Release.
    bool Hold(const Torrent& t, std::string* error) override {
        return Call("torrent-set", {{"ids", Ids(t)}, {"uploadLimited", true}, {"uploadLimit", s_.held}}, nullptr,
                    error);
    }

    // Sends the number back even when the limit was switched off, so that the held value does not
    // stay behind in the torrent's settings.
    bool Release(const Torrent& t, bool limit_enabled, int64_t limit, std::string* error) override {
        return Call("torrent-set", {{"ids", Ids(t)}, {"uploadLimited", limit_enabled}, {"uploadLimit", limit}}, nullptr,
                    error);
    }

    bool Start(const Torrent& t, std::string* error) override {
        return Call("torrent-start", {{"ids", Ids(t)}}, nullptr, error);
    }

    bool Stop(const Torrent& t, std::string* error) override {
        return Call("torrent-stop", {{"ids", Ids(t)}}, nullptr, error);
    }

    // With no labels seen by List, it returns false with *supported false, sends nothing and
    // leaves *error untouched. With *supported true, false means the request failed and *error
    // says why.
    bool Mark(const Torrent& t, const std::string& tag, bool* supported, std::string* error) override {
        *supported = labels_known_;
        if (!labels_known_) return false;
        // torrent-set replaces the labels: the user's own stay.
        std::vector<std::string> labels = t.labels;
        // The new list is built from the labels in t, so t should come from a recent List: a label
        // the user added since then would be overwritten.
        labels.push_back(tag);
        return Call("torrent-set", {{"ids", Ids(t)}, {"labels", labels}}, nullptr, error);
    }

private:
    // The request names this one torrent, as a number in an array. std::stoll throws on text that
    // is no number, so t must be one that List filled in.
    static json Ids(const Torrent& t) { return json::array({std::stoll(t.id)}); }

    // Sends one RPC request and sorts out its failures from the outside in: connection, login,
    // address, other HTTP status, then the RPC's own result. answer may be null when the caller
    // needs only success; on false, *error holds one line starting with the client's name.
    bool Call(const std::string& method, const json& args, json* answer, std::string* error) {
        HttpRequest rq;
        rq.url = s_.url;
        rq.post = true;
        rq.body = json{{"method", method}, {"arguments", args}}.dump();
        rq.basic_auth = !s_.user.empty() || !s_.password.empty();
        rq.user = s_.user;
        rq.password = s_.password;
        HttpResponse rs;
        // Two attempts are enough for a new or expired session id: the first gets 409 and the id,
        // the second carries it. A second 409 leaves the loop and is reported below as an HTTP
        // status.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Rebuilt on each attempt, so that the retry carries only the new id and not the old
            // one beside it.
            rq.headers = {"Content-Type: application/json"};
            if (!session_id_.empty()) rq.headers.push_back("X-Transmission-Session-Id: " + session_id_);
            rs = http_.Send(rq);
            if (!rs.reached || rs.status != 409) break;
            auto it = rs.headers.find("x-transmission-session-id");
            // Without an id a retry would get the same answer, so the 409 goes on to the status
            // checks.
            if (it == rs.headers.end()) break;
            session_id_ = it->second;
        }
        if (!rs.reached) {
            *error = s_.name + ": cannot reach Transmission at " + s_.url + ": " + rs.error;
            return false;
        }
        if (rs.status == 401) {
            *error = s_.name + ": Transmission at " + s_.url + " refuses the login" +
                     (s_.user.empty() ? " (no user set)" : " of user " + s_.user);
            return false;
        }
        if (rs.status == 403) {
            *error = s_.name + ": Transmission at " + s_.url + " refuses this address (rpc-whitelist)";
            return false;
        }
        if (rs.status != 200) {
            *error = s_.name + ": Transmission at " + s_.url + " answers HTTP " + std::to_string(rs.status);
            return false;
        }
        try {
            json doc = json::parse(rs.body);
            const std::string result = doc.at("result").get<std::string>();
            // The RPC reports its own errors inside an HTTP 200 answer, so the status alone does
            // not prove success.
            if (result != "success") {
                *error = s_.name + ": Transmission refuses " + method + ": " + result;
                return false;
            }
            // A missing "arguments" matters only to a caller that asked for the answer; it then
            // throws and is reported like any other malformed reply.
            if (answer) *answer = doc.at("arguments");
        } catch (const json::exception&) {
            *error = s_.name + ": " + s_.url + " does not answer as Transmission's RPC does";
            return false;
        }
        return true;
    }

    ClientSettings s_;
    Http http_;
    // Empty until the first 409, then sent with each request until another 409 replaces it.
    std::string session_id_;
    bool labels_known_ = false;
};

}  // namespace

std::unique_ptr<TorrentClient> MakeTransmission(const ClientSettings& s) { return std::make_unique<Transmission>(s); }

}  // namespace guard
