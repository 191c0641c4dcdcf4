/*
 * Keeps fingerprint windows and key postings in PostgreSQL and answers lookups on them. The
 * constructor makes the tables and empties them when the stored layout differs from the one this
 * program uses. AddFile writes a file's marker, windows, postings and newly common keys in one
 * transaction, so Indexed needs to look at the marker alone. For reading, SharedKeys names the
 * keys that are too common, Postings lists where keys occur, and the two window calls load the
 * prints for ranges of starts. All of them run on session_, so one call has to read its result to
 * the end before the next can send.
 */
#include "tools/ostrel-refserver/pg_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "tools/ostrel-refserver/index.h"
#include "tools/ostrel-refserver/pg_sql.h"

namespace refserver {

namespace {

// Tables made here when absent; a sharded deployment makes them first as partitioned tables.
const char kSchema[] = R"SQL(
CREATE TABLE IF NOT EXISTS video_windows(
  file_id BIGINT NOT NULL, content_id BIGINT NOT NULL, start INTEGER NOT NULL, samples BYTEA NOT NULL,
  PRIMARY KEY(file_id, start));
CREATE TABLE IF NOT EXISTS audio_windows(
  file_id BIGINT NOT NULL, content_id BIGINT NOT NULL, start INTEGER NOT NULL, words BYTEA NOT NULL,
  PRIMARY KEY(file_id, start));
CREATE TABLE IF NOT EXISTS video_postings(
  key BIGINT NOT NULL, file_id BIGINT NOT NULL, t INTEGER NOT NULL, PRIMARY KEY(key, file_id, t));
CREATE TABLE IF NOT EXISTS audio_postings(
  key BIGINT NOT NULL, file_id BIGINT NOT NULL, t INTEGER NOT NULL, PRIMARY KEY(key, file_id, t));
CREATE TABLE IF NOT EXISTS indexed_files(file_id BIGINT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS video_stop_keys(key BIGINT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS audio_stop_keys(key BIGINT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS index_layout(layout BIGINT NOT NULL);
)SQL";

// Postings above which a key is left out of lookups: the matcher's cap.
constexpr size_t kStopKeyPostings = kMaxPostingsPerKey;

// Binary results arrive in network byte order, highest byte first: 00 00 01 2C gives 1 * 256 + 44
// = 300. The cast to uint8_t matters where char is signed, since a byte such as 0xFF would
// otherwise widen to a negative number and set all the higher bits. n may be at most 8.
uint64_t Be(const char* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | uint8_t(p[i]);
    return v;
}

// Writes numbers as a PostgreSQL array literal, {3, 17} becoming "{3,17}" and an empty vector
// "{}", a valid empty array. Nothing is quoted or escaped, so T has to be a number type.
template <typename T>
std::string ArrayText(const std::vector<T>& values) {
    std::string s = "{";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) s += ',';
        s += std::to_string(values[i]);
    }
    return s + "}";
}

// Sends the ranges as three parallel arrays, which the statement unnests back into one row per
// range. The statement must select content_id, start, the packed print and file_id in that order,
// because the columns are read by position and in binary form.
template <typename Window, typename Unpack>
std::vector<Window> Windows(PGconn* c, const char* sql, const std::vector<WindowRange>& ranges, Unpack unpack) {
    std::vector<Window> out;
    if (ranges.empty()) return out;
    std::vector<int64_t> files, firsts, lasts;
    for (const WindowRange& r : ranges) {
        files.push_back(r.file_id);
        firsts.push_back(r.first);
        lasts.push_back(r.last);
    }
    PgResult r = PgExec(c, sql, {ArrayText(files), ArrayText(firsts), ArrayText(lasts)}, {}, true);
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        // In binary form a BIGINT is 8 bytes and an INTEGER 4. A row of other widths, or with a
        // NULL, which has length 0, is skipped before Be reads past its value.
        if (PQgetlength(r.get(), i, 0) != 8 || PQgetlength(r.get(), i, 1) != 4) continue;
        Window w;
        w.content_id = int64_t(Be(PQgetvalue(r.get(), i, 0), 8));
        // Narrowed as unsigned first, then reinterpreted as signed, so that FF FF FF FF comes back
        // as -1.
        w.start = int32_t(uint32_t(Be(PQgetvalue(r.get(), i, 1), 4)));
        if (PQgetlength(r.get(), i, 3) == 8) w.file_id = int64_t(Be(PQgetvalue(r.get(), i, 3), 8));
        const auto* b = reinterpret_cast<const uint8_t*>(PQgetvalue(r.get(), i, 2));
        std::vector<uint8_t> bytes(b, b + PQgetlength(r.get(), i, 2));
        // A print that cannot be unpacked drops its row and leaves the rest of the result in use.
        if (unpack(bytes, &w.print)) out.push_back(std::move(w));
    }
    return out;
}

}  // namespace

PgWindowStore::PgWindowStore(const std::string& conninfo) : session_(conninfo) {
    PGconn* c = session_.get();
    // Concurrent starts of several servers would race on CREATE TABLE IF NOT EXISTS.
    PgTx tx(session_);
    // The lock lasts until this transaction ends. A second server starting up waits here, then
    // finds the tables and the layout row already in place.
    PgRun(c, "SELECT pg_advisory_xact_lock(7001002)");
    PgRun(c, kSchema);
    PgResult layout = PgExec(c, "SELECT layout FROM index_layout", {});
    // A new database has no layout row; testing that first keeps PgInt off an empty result. It
    // takes the same branch, where the deletes find nothing and the current layout is recorded.
    // Clearing indexed_files as well makes Indexed answer false for each file, so they can all be
    // added again.
    if (PQntuples(layout.get()) == 0 || PgInt(layout.get(), 0, 0) != kIndexLayout) {
        // Postings of another layout would never be found again: index everything anew.
        PgRun(c,
              "DELETE FROM video_postings; DELETE FROM audio_postings; DELETE FROM video_windows; "
              "DELETE FROM audio_windows; DELETE FROM video_stop_keys; DELETE FROM audio_stop_keys; "
              "DELETE FROM indexed_files; DELETE FROM index_layout");
        PgExec(c, "INSERT INTO index_layout(layout) VALUES($1)", {std::to_string(kIndexLayout)});
    }
    // Tables, clean-up and layout row become visible together; a throw before this point rolls all
    // of it back.
    tx.Commit();
}

PgWindowStore::~PgWindowStore() = default;

// The marker commits together with the file's windows and postings, so a marker seen here means
// the whole file is in.
bool PgWindowStore::Indexed(int64_t file_id) {
    PgResult r = PgExec(session_.get(), "SELECT 1 FROM indexed_files WHERE file_id = $1", {std::to_string(file_id)});
    return PQntuples(r.get()) > 0;
}

// Returns true once the file is committed and false when it was indexed already. A throw from any
// statement leaves through tx, which rolls back, so the file can be tried again from the start.
bool PgWindowStore::AddFile(const FileWindows& f, const std::vector<KeyAt>& video_keys,
                            const std::vector<KeyAt>& audio_keys) {
    PgTx tx(session_);
    PGconn* c = session_.get();
    const std::string id = std::to_string(f.file_id), content = std::to_string(f.content_id);
    // Taking the marker first makes a second process indexing the same file wait, then skip it.
    PgResult mark =
        PgExec(c, "INSERT INTO indexed_files(file_id) VALUES($1) ON CONFLICT DO NOTHING RETURNING file_id", {id});
    // A conflict returns no row. Leaving here rolls back a transaction that has written nothing.
    // If the other process rolled back instead, the insert goes through and this one does the
    // work.
    if (PQntuples(mark.get()) == 0) return false;
    // The last flag sends the packed print as raw bytes, since it may contain zero bytes that
    // would end a text parameter early.
    for (const auto& [start, p] : f.videos)
        PgExec(c,
               "INSERT INTO video_windows(file_id, content_id, start, samples) VALUES($1, $2, $3, $4) "
               "ON CONFLICT DO NOTHING",
               {id, content, std::to_string(start), PackVideo(p)}, {false, false, false, true});
    for (const auto& [start, p] : f.audios)
        PgExec(c,
               "INSERT INTO audio_windows(file_id, content_id, start, words) VALUES($1, $2, $3, $4) "
               "ON CONFLICT DO NOTHING",
               {id, content, std::to_string(start), PackAudio(p)}, {false, false, false, true});
    constexpr size_t kBatch = 20000;  // rows per statement: bounded parameter text
    for (int kind = 0; kind < 2; ++kind) {
        const auto& keys = kind == 0 ? video_keys : audio_keys;
        // 45000 keys go in three statements of 20000, 20000 and 5000 rows. k and t stay the same
        // length, as unnest pairs them by position.
        for (size_t from = 0; from < keys.size(); from += kBatch) {
            std::vector<int64_t> k, t;
            for (size_t i = from; i < keys.size() && i < from + kBatch; ++i) {
                k.push_back(int64_t(keys[i].key));
                t.push_back(keys[i].t);
            }
            PgExec(c,
                   kind == 0 ? "INSERT INTO video_postings(key, file_id, t) SELECT k, $2, t "
                               "FROM unnest($1::bigint[], $3::integer[]) AS u(k, t) ON CONFLICT DO NOTHING"
                             : "INSERT INTO audio_postings(key, file_id, t) SELECT k, $2, t "
                               "FROM unnest($1::bigint[], $3::integer[]) AS u(k, t) ON CONFLICT DO NOTHING",
                   {ArrayText(k), id, ArrayText(t)});
        }
        // Keys this file made too common are noted once here, so that a lookup leaves them out
        // before it asks (a shard would otherwise ship all their postings).
        std::vector<int64_t> distinct;
        for (const KeyAt& ka : keys) distinct.push_back(int64_t(ka.key));
        // std::unique removes only neighbouring duplicates, hence the sort: 7, 3, 7 becomes 3, 7,
        // 7 and then 3, 7. A key can occur at several times in a file, and one mention of it is
        // enough for the query.
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        // Runs after all batches of this kind, so the counts include this file's own postings. The
        // comparison is strict: a key with exactly kStopKeyPostings rows is not noted.
        PgExec(c,
               kind == 0
                   ? "INSERT INTO video_stop_keys(key) SELECT key FROM video_postings WHERE key = ANY($1::bigint[]) "
                     "GROUP BY key HAVING count(*) > $2 ON CONFLICT DO NOTHING"
                   : "INSERT INTO audio_stop_keys(key) SELECT key FROM audio_postings WHERE key = ANY($1::bigint[]) "
                     "GROUP BY key HAVING count(*) > $2 ON CONFLICT DO NOTHING",
               {ArrayText(distinct), std::to_string(kStopKeyPostings)});
    }
    tx.Commit();
    return true;
}

// Returns those of `keys` that are noted as too common, in whatever order the server sends them.
// No keys means no statement.
std::vector<uint32_t> PgWindowStore::SharedKeys(IndexKind kind, const std::vector<uint32_t>& keys) {
    std::vector<uint32_t> out;
    if (keys.empty()) return out;
    PgResult r = PgExec(session_.get(),
                        kind == IndexKind::kVideo ? "SELECT key FROM video_stop_keys WHERE key = ANY($1::bigint[])"
                                                  : "SELECT key FROM audio_stop_keys WHERE key = ANY($1::bigint[])",
                        {ArrayText(keys)});
    for (int i = 0; i < PQntuples(r.get()); ++i) out.push_back(uint32_t(PgInt(r.get(), i, 0)));
    return out;
}

// out[i] holds the postings of keys[i], at most `limit` of them, and stays empty when the key has
// none. The statement has no ORDER BY, so which rows fill the limit is up to the server.
std::vector<std::vector<Posting>> PgWindowStore::Postings(IndexKind kind, const std::vector<uint32_t>& keys,
                                                          size_t limit) {
    std::vector<std::vector<Posting>> out(keys.size());
    if (keys.empty()) return out;
    std::unordered_map<uint32_t, size_t> slot;
    // emplace keeps the first position of a repeated key: with 5, 9, 5 the rows of key 5 go to
    // slot 0 and slot 2 stays empty.
    for (size_t i = 0; i < keys.size(); ++i) slot.emplace(keys[i], i);
    // One statement for all keys, which a sharded layout sends to each shard once; rows are taken
    // one at a time and a key's rows past the limit are not kept, so memory stays bounded however
    // many postings a shared key has.
    PGconn* c = session_.get();
    const std::string array = ArrayText(keys);
    const char* values[] = {array.c_str()};
    // Single-row mode has to be chosen right after the send and before the first PQgetResult;
    // later calls to set it fail.
    if (!PQsendQueryParams(c,
                           kind == IndexKind::kVideo
                               ? "SELECT key, file_id, t FROM video_postings WHERE key = ANY($1::bigint[])"
                               : "SELECT key, file_id, t FROM audio_postings WHERE key = ANY($1::bigint[])",
                           1, nullptr, values, nullptr, nullptr, 0) ||
        !PQsetSingleRowMode(c))
        throw PgError(std::string("postgresql: ") + PQerrorMessage(c));
    std::string error;
    // libpq takes no new command on the connection until PQgetResult has returned null, so the
    // loop also reads on past rows it does not keep.
    while (PGresult* raw = PQgetResult(c)) {
        PgResult r(raw);
        ExecStatusType s = PQresultStatus(r.get());
        // Each row comes as its own PGRES_SINGLE_TUPLE result, and a PGRES_TUPLES_OK without rows
        // closes the set. An error can still follow rows already delivered.
        if (s == PGRES_SINGLE_TUPLE) {
            auto it = slot.find(uint32_t(PgInt(r.get(), 0, 0)));
            if (it == slot.end() || out[it->second].size() >= limit) continue;
            out[it->second].push_back(Posting{PgInt(r.get(), 0, 1), int32_t(PgInt(r.get(), 0, 2))});
        } else if (s != PGRES_TUPLES_OK && error.empty()) {
            error = PQresultErrorMessage(r.get());  // read on to the end so the connection stays usable
        }
    }
    // Rows collected before the error are discarded with the throw, so a caller never takes a
    // partial list for a full one.
    if (!error.empty()) throw PgError("postgresql: " + error);
    return out;
}

// All ranges in one statement: one round trip, and one fan-out when the windows are sharded.
std::vector<VideoWindow> PgWindowStore::VideoWindowsIn(const std::vector<WindowRange>& ranges) {
    // BETWEEN includes both ends, so a range from 10 to 20 finds starts 10 and 20. A window inside
    // two of the ranges comes back twice.
    return Windows<VideoWindow>(
        session_.get(),
        "SELECT w.content_id, w.start, w.samples, w.file_id FROM unnest($1::bigint[], $2::integer[], "
        "$3::integer[]) AS r(f, lo, hi) JOIN video_windows w ON w.file_id = r.f AND w.start "
        "BETWEEN r.lo AND r.hi ORDER BY w.file_id, w.start",
        ranges, UnpackVideo);
}

std::vector<AudioWindow> PgWindowStore::AudioWindowsIn(const std::vector<WindowRange>& ranges) {
    // Same column order as for video, with `words` in the place of `samples`, as Windows reads by
    // position.
    return Windows<AudioWindow>(
        session_.get(),
        "SELECT w.content_id, w.start, w.words, w.file_id FROM unnest($1::bigint[], $2::integer[], "
        "$3::integer[]) AS r(f, lo, hi) JOIN audio_windows w ON w.file_id = r.f AND w.start "
        "BETWEEN r.lo AND r.hi ORDER BY w.file_id, w.start",
        ranges, UnpackAudio);
}

}  // namespace refserver
