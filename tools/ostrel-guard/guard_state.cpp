/*
 * Stores screening verdicts and torrent records in two SQLite tables behind a small
 * prepared-statement wrapper. A caller gets a State from Open; its reads and writes each prepare a
 * statement, bind by position, step it and finalize it on return. The table definition, the SELECT
 * list, ReadTorrent and PutTorrent depend on one column order, so a new column has to go into all
 * four at the same place. Torrent states are stored as words, written by StateName and turned back
 * by StateFromName.
 */
#include "tools/ostrel-guard/guard_state.h"

namespace guard {

namespace {

// Run at each writable open, so IF NOT EXISTS leaves existing tables as they are; a column added
// here doesn't reach a table made before. Size and mtime_ns are part of the verdict key, so a file
// that changed finds no row.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS file_verdicts(info_hash TEXT NOT NULL, file TEXT NOT NULL, size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL, verdict TEXT NOT NULL, content TEXT NOT NULL,"
    " PRIMARY KEY(info_hash, file, size, mtime_ns));"
    "CREATE TABLE IF NOT EXISTS torrents(client TEXT NOT NULL, info_hash TEXT NOT NULL, name TEXT NOT NULL,"
    " state TEXT NOT NULL, code INTEGER NOT NULL, content TEXT NOT NULL, held INTEGER NOT NULL,"
    " prior_enabled INTEGER NOT NULL, prior_limit INTEGER NOT NULL, tries INTEGER NOT NULL, downloaded INTEGER NOT NULL, start_pending INTEGER NOT NULL,"
    " PRIMARY KEY(client, info_hash));";

// Owns one prepared statement; a copy would finalize the same handle twice. After a failed prepare
// Step answers SQLITE_ERROR, so callers meet the failure there without testing ok() first.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) == SQLITE_OK; }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return ok_; }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go before Step. Parameters
    // count from 1, while the columns read below count from 0.
    void Text(int i, const std::string& v) { sqlite3_bind_text(st_, i, v.data(), int(v.size()), SQLITE_TRANSIENT); }
    void Int(int i, int64_t v) { sqlite3_bind_int64(st_, i, v); }
    int Step() { return ok_ ? sqlite3_step(st_) : SQLITE_ERROR; }
    std::string ColText(int i) {
        const unsigned char* t = sqlite3_column_text(st_, i);
        return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(st_, i))) : "";
    }
    int64_t ColInt(int i) { return sqlite3_column_int64(st_, i); }

private:
    sqlite3_stmt* st_ = nullptr;
    bool ok_ = false;
};

const TorrentState kStates[] = {TorrentState::kHeld, TorrentState::kScreening, TorrentState::kAllowed,
                                TorrentState::kMatched, TorrentState::kFailed};

// Compares with StateName, so the words are spelled in one place; a state missing from kStates
// would read back as held.
TorrentState StateFromName(const std::string& n) {
    for (TorrentState s : kStates)
        if (n == StateName(s)) return s;
    return TorrentState::kHeld;  // unknown: hold, never allow
}

void ReadTorrent(Statement& q, TorrentRecord* r) {
    r->client = q.ColText(0);
    r->hash = q.ColText(1);
    r->name = q.ColText(2);
    r->state = StateFromName(q.ColText(3));
    r->code = int(q.ColInt(4));
    r->content = q.ColText(5);
    r->held = q.ColInt(6) != 0;
    r->prior_enabled = q.ColInt(7) != 0;
    r->prior_limit = q.ColInt(8);
    r->tries = int(q.ColInt(9));
    r->downloaded = q.ColInt(10) != 0;
    r->start_pending = q.ColInt(11) != 0;
}

const char kTorrentColumns[] =
    "SELECT client, info_hash, name, state, code, content, held, prior_enabled, prior_limit, tries, downloaded, start_pending FROM torrents";

}  // namespace

const char* StateName(TorrentState s) {
    switch (s) {
        case TorrentState::kHeld: return "held";
        case TorrentState::kScreening: return "screening";
        case TorrentState::kAllowed: return "allowed";
        case TorrentState::kMatched: return "matched";
        case TorrentState::kFailed: return "failed";
    }
    return "held";
}

std::unique_ptr<State> State::Open(const std::string& path, bool read_only, std::string* error) {
    sqlite3* db = nullptr;
    const int flags = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        *error = read_only ? "no state file " + path + " (has ostrel-guard run yet?)"
                           : "cannot open the state file " + path + ": " + sqlite3_errmsg(db);
        // SQLite may hand back a handle even when opening fails: its message has to be read first,
        // and the handle still needs closing.
        sqlite3_close(db);
        return nullptr;
    }
    // The State owns the handle from here, so the early returns below close it too.
    std::unique_ptr<State> s(new State(db));
    sqlite3_busy_timeout(db, 5000);  // status may read while the resident program writes
    if (!read_only && sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        *error = "cannot set up the state file " + path + ": " + sqlite3_errmsg(db);
        return nullptr;
    }
    if (read_only) {
        // A read-only open creates no tables, so preparing this query is the test: it fails when
        // torrents is missing and passes when the table is empty.
        Statement q(db, "SELECT 1 FROM torrents LIMIT 1");
        if (!q.ok()) {
            *error = path + " is not a state file of ostrel-guard";
            return nullptr;
        }
    }
    return s;
}

State::~State() { sqlite3_close(db_); }

std::string State::error() const { return sqlite3_errmsg(db_); }

bool State::GetVerdict(const std::string& hash, const FileKey& key, Verdict* verdict, std::string* content) {
    Statement q(
        db_, "SELECT verdict, content FROM file_verdicts WHERE info_hash=?1 AND file=?2 AND size=?3 AND mtime_ns=?4");
    q.Text(1, hash);
    q.Text(2, key.name);
    q.Int(3, int64_t(key.size));
    q.Int(4, key.mtime_ns);
    // False for a missing row and for a failed read alike, with the outputs untouched, so an error
    // can't pass for a verdict.
    if (q.Step() != SQLITE_ROW) return false;
    *verdict = q.ColText(0) == "matched" ? Verdict::kMatched : Verdict::kAllowed;
    *content = q.ColText(1);
    return true;
}

bool State::PutVerdict(const std::string& hash, const FileKey& key, Verdict verdict, const std::string& content) {
    // Replaces the row with the same four-part key, so screening a file again overwrites its
    // verdict.
    Statement q(db_, "INSERT OR REPLACE INTO file_verdicts VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    q.Text(1, hash);
    q.Text(2, key.name);
    q.Int(3, int64_t(key.size));
    q.Int(4, key.mtime_ns);
    q.Text(5, verdict == Verdict::kMatched ? "matched" : "allowed");
    q.Text(6, content);
    return q.Step() == SQLITE_DONE;
}

bool State::GetTorrent(const std::string& client, const std::string& hash, TorrentRecord* out) {
    Statement q(db_, (std::string(kTorrentColumns) + " WHERE client=?1 AND info_hash=?2").c_str());
    q.Text(1, client);
    q.Text(2, hash);
    if (q.Step() != SQLITE_ROW) return false;
    ReadTorrent(q, out);
    return true;
}

bool State::PutTorrent(const TorrentRecord& r) {
    Statement q(db_, "INSERT OR REPLACE INTO torrents VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    q.Text(1, r.client);
    q.Text(2, r.hash);
    q.Text(3, r.name);
    q.Text(4, StateName(r.state));
    q.Int(5, r.code);
    q.Text(6, r.content);
    // Bools are stored as 0 or 1 and read back as nonzero.
    q.Int(7, r.held);
    q.Int(8, r.prior_enabled);
    q.Int(9, r.prior_limit);
    q.Int(10, r.tries);
    q.Int(11, r.downloaded);
    q.Int(12, r.start_pending);
    return q.Step() == SQLITE_DONE;
}

std::vector<TorrentRecord> State::Torrents() {
    std::vector<TorrentRecord> out;
    Statement q(db_, (std::string(kTorrentColumns) + " ORDER BY client, name, info_hash").c_str());
    while (q.Step() == SQLITE_ROW) {
        TorrentRecord r;
        ReadTorrent(q, &r);
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace guard
