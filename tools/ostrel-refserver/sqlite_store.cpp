#include "tools/ostrel-refserver/sqlite_store.h"

#include <algorithm>
#include <cstdint>

#include "tools/ostrel-refserver/index.h"

namespace refserver {

namespace {

// With the key first in the primary key and no rowid, the postings of one key lie side by side and
// are read as one range; the same key, file and time cannot be stored twice. A row in
// indexed_files marks a finished file, and one in stop_keys_noted says the stop tables have been
// filled.
const char kIndexSchema[] = R"SQL(
CREATE TABLE IF NOT EXISTS video_postings(
  key INTEGER NOT NULL, file_id INTEGER NOT NULL, t INTEGER NOT NULL,
  PRIMARY KEY(key, file_id, t)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS audio_postings(
  key INTEGER NOT NULL, file_id INTEGER NOT NULL, t INTEGER NOT NULL,
  PRIMARY KEY(key, file_id, t)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS indexed_files(file_id INTEGER PRIMARY KEY);
CREATE TABLE IF NOT EXISTS index_layout(layout INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS video_stop_keys(key INTEGER PRIMARY KEY);
CREATE TABLE IF NOT EXISTS audio_stop_keys(key INTEGER PRIMARY KEY);
CREATE TABLE IF NOT EXISTS stop_keys_noted(done INTEGER NOT NULL);
)SQL";

// One read transaction for a whole lookup: one lock, one snapshot.
class ReadTx {
public:
    explicit ReadTx(SqlDb& db) : db_(db) { db_.Exec("BEGIN"); }
    ~ReadTx() {
        try {
            db_.Exec("COMMIT");
        } catch (const SqlError&) {
        }
    }
    ReadTx(const ReadTx&) = delete;
    ReadTx& operator=(const ReadTx&) = delete;

private:
    SqlDb& db_;
};

}  // namespace

SqliteWindowStore::SqliteWindowStore(const std::string& registry_path) : db_(registry_path) {
    db_.Exec("PRAGMA journal_mode=WAL");
    db_.Exec("PRAGMA synchronous=NORMAL");
    db_.Exec(kIndexSchema);
    SqlTransaction tx(db_);
    bool layout_ok = false, stop_keys_ok = false;
    {
        SqlStmt st(db_, "SELECT layout FROM index_layout");
        layout_ok = st.Step() && st.Int(0) == kIndexLayout;
        SqlStmt noted(db_, "SELECT 1 FROM stop_keys_noted");
        stop_keys_ok = noted.Step();
    }
    // Nothing has been written yet, so the rollback by tx loses nothing.
    if (layout_ok && stop_keys_ok) return;
    if (!layout_ok) {
        // Clearing indexed_files as well makes Indexed give false for every file, so that each can
        // be added again under the new layout.
        db_.Exec(
            "DELETE FROM video_postings; DELETE FROM audio_postings; DELETE FROM indexed_files; "
            "DELETE FROM index_layout");
        SqlStmt set(db_, "INSERT INTO index_layout(layout) VALUES(?1)");
        set.Bind(1, kIndexLayout).Run();
    }
    // An index made before keys were noted as shared gets them noted once, from what it holds.
    db_.Exec("DELETE FROM video_stop_keys; DELETE FROM audio_stop_keys; DELETE FROM stop_keys_noted");
    // The last statement uses ?1 only so that the shared Bind below has a parameter to fill; it
    // inserts its row as long as kMaxPostingsPerKey is above 0.
    for (const char* sql : {"INSERT INTO video_stop_keys(key) SELECT key FROM video_postings GROUP BY key "
                            "HAVING count(*) > ?1",
                            "INSERT INTO audio_stop_keys(key) SELECT key FROM audio_postings GROUP BY key "
                            "HAVING count(*) > ?1",
                            "INSERT INTO stop_keys_noted(done) SELECT 1 WHERE ?1 > 0"}) {
        SqlStmt st(db_, sql);
        st.Bind(1, int64_t(kMaxPostingsPerKey)).Run();
    }
    tx.Commit();
}

// Looks at the marker, not at postings, so a file that yielded no keys still counts as indexed.
bool SqliteWindowStore::Indexed(int64_t file_id) {
    SqlStmt st(db_, "SELECT 1 FROM indexed_files WHERE file_id = ?1");
    st.Bind(1, file_id);
    return st.Step();
}

bool SqliteWindowStore::AddFile(const FileWindows& f, const std::vector<KeyAt>& video_keys,
                                const std::vector<KeyAt>& audio_keys) {
    // The windows themselves are the registry's rows in this same file.
    SqlTransaction tx(db_);
    // Checked inside the transaction, so the answer and the inserts belong together; returning
    // here rolls back an empty transaction.
    if (Indexed(f.file_id)) return false;
    for (int kind = 0; kind < 2; ++kind) {
        SqlStmt st(db_, kind == 0 ? "INSERT OR IGNORE INTO video_postings(key, file_id, t) VALUES(?1, ?2, ?3)"
                                  : "INSERT OR IGNORE INTO audio_postings(key, file_id, t) VALUES(?1, ?2, ?3)");
        for (const KeyAt& k : kind == 0 ? video_keys : audio_keys) {
            st.Bind(1, int64_t(k.key)).Bind(2, f.file_id).Bind(3, int64_t(k.t)).Run();
            st.Reset();
        }
        // Keys this file made too common are noted once here, so that a lookup skips them without
        // reading their postings.
        std::vector<uint32_t> distinct;
        // Only keys of this file can have crossed the limit now, so only they are counted, once
        // each and after all their postings are in.
        for (const KeyAt& k : kind == 0 ? video_keys : audio_keys) distinct.push_back(k.key);
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        SqlStmt stop(db_, kind == 0 ? "INSERT OR IGNORE INTO video_stop_keys(key) SELECT ?1 WHERE (SELECT count(*) "
                                      "FROM (SELECT 1 FROM video_postings WHERE key = ?1 LIMIT ?2)) > ?3"
                                    : "INSERT OR IGNORE INTO audio_stop_keys(key) SELECT ?1 WHERE (SELECT count(*) "
                                      "FROM (SELECT 1 FROM audio_postings WHERE key = ?1 LIMIT ?2)) > ?3");
        for (uint32_t key : distinct) {
            // The inner LIMIT stops the count one past the limit, however common the key is: were
            // the limit 1000, at most 1001 rows are read, and 1001 > 1000 notes the key while
            // exactly 1000 does not.
            stop.Bind(1, int64_t(key)).Bind(2, int64_t(kMaxPostingsPerKey) + 1).Bind(3, int64_t(kMaxPostingsPerKey));
            stop.Run();
            stop.Reset();
        }
    }
    SqlStmt mark(db_, "INSERT OR IGNORE INTO indexed_files(file_id) VALUES(?1)");
    mark.Bind(1, f.file_id).Run();
    tx.Commit();
    return true;
}

std::vector<uint32_t> SqliteWindowStore::SharedKeys(IndexKind kind, const std::vector<uint32_t>& keys) {
    std::vector<uint32_t> out;
    if (keys.empty()) return out;
    ReadTx tx(db_);
    SqlStmt st(db_, kind == IndexKind::kVideo ? "SELECT 1 FROM video_stop_keys WHERE key = ?1"
                                              : "SELECT 1 FROM audio_stop_keys WHERE key = ?1");
    for (uint32_t key : keys) {
        st.Bind(1, int64_t(key));
        if (st.Step()) out.push_back(key);
        st.Reset();
    }
    return out;
}

std::vector<std::vector<Posting>> SqliteWindowStore::Postings(IndexKind kind, const std::vector<uint32_t>& keys,
                                                              size_t limit) {
    std::vector<std::vector<Posting>> out(keys.size());
    if (keys.empty()) return out;
    ReadTx tx(db_);
    SqlStmt st(db_, kind == IndexKind::kVideo ? "SELECT file_id, t FROM video_postings WHERE key = ?1 LIMIT ?2"
                                              : "SELECT file_id, t FROM audio_postings WHERE key = ?1 LIMIT ?2");
    // SQLite reads a negative limit as none.
    const int64_t bound = limit > size_t(INT64_MAX) ? -1 : int64_t(limit);
    for (size_t i = 0; i < keys.size(); ++i) {
        st.Bind(1, int64_t(keys[i])).Bind(2, bound);
        while (st.Step()) out[i].push_back(Posting{st.Int(0), int32_t(st.Int(1))});
        st.Reset();
    }
    return out;
}

namespace {

template <typename Window, typename Unpack>
std::vector<Window> WindowsIn(SqlDb& db, const char* sql, const std::vector<WindowRange>& ranges, Unpack unpack) {
    std::vector<Window> out;
    if (ranges.empty()) return out;
    ReadTx tx(db);  // one snapshot for all ranges
    SqlStmt st(db, sql);
    for (const WindowRange& r : ranges) {
        st.Bind(1, r.file_id).Bind(2, int64_t(r.first)).Bind(3, int64_t(r.last));
        while (st.Step()) {
            Window w;
            w.content_id = st.Int(0);
            w.file_id = r.file_id;
            w.start = int32_t(st.Int(1));
            if (unpack(st.Blob(2), &w.print)) out.push_back(std::move(w));
        }
        st.Reset();
    }
    return out;
}

}  // namespace

// Both ends count: first 10 and last 12 give the stored starts 10, 11 and 12. Windows of content
// that passes are included here, unlike in the registry's cached lists.
std::vector<VideoWindow> SqliteWindowStore::VideoWindowsIn(const std::vector<WindowRange>& ranges) {
    return WindowsIn<VideoWindow>(db_,
                                  "SELECT f.content_id, v.start, v.samples FROM video_windows v JOIN files f ON f.id = "
                                  "v.file_id WHERE v.file_id = ?1 AND v.start BETWEEN ?2 AND ?3 ORDER BY v.start",
                                  ranges, UnpackVideo);
}

std::vector<AudioWindow> SqliteWindowStore::AudioWindowsIn(const std::vector<WindowRange>& ranges) {
    return WindowsIn<AudioWindow>(db_,
                                  "SELECT f.content_id, a.start, a.words FROM audio_windows a JOIN files f ON f.id = "
                                  "a.file_id WHERE a.file_id = ?1 AND a.start BETWEEN ?2 AND ?3 ORDER BY a.start",
                                  ranges, UnpackAudio);
}

}  // namespace refserver
