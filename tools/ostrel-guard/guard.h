// One look at every client: holds what is not screened, screens what is complete, lets through
// what passed, stops and marks what matched (and stops it again when it runs again).
#ifndef OSTREL_TOOLS_GUARD_GUARD_H
#define OSTREL_TOOLS_GUARD_GUARD_H

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/ostrel-check/check_output.h"
#include "tools/ostrel-guard/guard_settings.h"
#include "tools/ostrel-guard/guard_state.h"
#include "tools/ostrel-guard/torrent_client.h"

namespace guard {

// Screens files, several at once; one outcome per path, in order. False (no outcome at all) with
// the line to print and the code every file gets when the checks could not start.
class FileChecker {
public:
    virtual ~FileChecker() = default;
    // `download`: the library's download check, else its upload check.
    virtual bool Check(const std::vector<std::string>& paths, bool download, std::vector<check::FileOutcome>* out,
                       int* code, std::string* error) = 0;
};

struct PassResult {
    int unreachable = 0;  // clients that could not be asked
    int matched = 0, failed = 0, held = 0, allowed = 0;
};

class Guard {
public:
    using Log = std::function<void(const std::string&)>;
    using ClientFactory = std::function<std::unique_ptr<TorrentClient>(const ClientSettings&)>;
    // `make` gives the client of each settings' entry (MakeClient, or a stand-in in tests).
    Guard(const GuardSettings& settings, State* state, FileChecker* checker, Log log, ClientFactory make = MakeClient);
    PassResult Pass();

private:
    struct Client {
        ClientSettings settings;
        std::unique_ptr<TorrentClient> client;
        std::string last_error;
    };
    struct Pending {
        Client* client;
        Torrent torrent;
        TorrentRecord record;
        std::vector<std::pair<TorrentFile, FileKey>> files;
    };
    struct Backoff {
        std::chrono::steady_clock::time_point next;
        int step_ms = 0;
    };

    void Consider(Client& c, const Torrent& t, std::vector<Pending>* screen, PassResult* result);
    void Enforce(Client& c, const Torrent& t, TorrentRecord* r, const std::string& content, PassResult* result);
    void EnsureHeld(Client& c, const Torrent& t, TorrentRecord* r);
    void Allow(Client& c, const Torrent& t, TorrentRecord* r, PassResult* result);
    void Failed(Client& c, TorrentRecord* r, int code, PassResult* result);
    void StartIfPending(Client& c, const Torrent& t, TorrentRecord* r);
    void Save(const TorrentRecord& r);
    void Say(Client& c, const Torrent& t, const std::string& what);

    GuardSettings settings_;
    State* state_;
    FileChecker* checker_;
    Log log_;
    std::vector<Client> clients_;
    std::map<std::string, Backoff> backoff_;  // by client and hash
    // Matched torrents told to stop that the client still shows running (its stop takes a moment).
    std::map<std::string, bool> stopping_;
};

// "id/set" or "audio_id/set" of the matching records, comma-separated.
std::string ContentOf(const check::FileOutcome& o);

}  // namespace guard

#endif
