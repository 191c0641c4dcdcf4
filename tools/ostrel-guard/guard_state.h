// The guard's memory, a small SQLite file: the verdict of every screened file, keyed by the
// torrent's info-hash and the file's identity (its name in the torrent, size and modification
// time), and what the guard last did to each torrent. Every change is committed at once, so a
// restart re-checks nothing screened and forgets no verdict.
#ifndef OSTREL_TOOLS_GUARD_GUARD_STATE_H
#define OSTREL_TOOLS_GUARD_GUARD_STATE_H

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace guard {

struct FileKey {
    std::string name;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
};

enum class Verdict { kAllowed, kMatched };

// What status shows for a torrent.
enum class TorrentState { kHeld, kScreening, kAllowed, kMatched, kFailed };
const char* StateName(TorrentState s);

struct TorrentRecord {
    std::string client, hash, name;
    TorrentState state = TorrentState::kHeld;
    int code = 0;         // failed: the check's code
    std::string content;  // matched: "id/set" or "audio_id/set"
    bool held = false;    // the guard set the hold limit and has not lifted it
    bool prior_enabled = false;
    int64_t prior_limit = 0;     // the limit to restore
    int tries = 0;               // checks in a row that gave no verdict
    bool downloaded = false;     // the client downloaded it (seen incomplete)
    bool start_pending = false;  // added stopped: the guard starts it once held or allowed
};

class State {
public:
    // Opens (or, unless `read_only`, creates) the file; null with the line to print.
    static std::unique_ptr<State> Open(const std::string& path, bool read_only, std::string* error);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    bool GetVerdict(const std::string& hash, const FileKey& key, Verdict* verdict, std::string* content);
    bool PutVerdict(const std::string& hash, const FileKey& key, Verdict verdict, const std::string& content);
    bool GetTorrent(const std::string& client, const std::string& hash, TorrentRecord* out);
    bool PutTorrent(const TorrentRecord& r);
    // Every torrent, by client and name.
    std::vector<TorrentRecord> Torrents();
    // The last SQLite failure, for the line to print.
    std::string error() const;

private:
    explicit State(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

}  // namespace guard

#endif
