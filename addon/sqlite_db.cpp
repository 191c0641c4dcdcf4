/*
 * Manages one SQLite connection and runs statements on it. Compile prepares the SQL; ExecStatement
 * steps the statement once and finalizes it, while ExecQuery hands it, already stepped, to a
 * CppSQLite3Query that releases it later. ExecScalar and TableExists are built on ExecQuery.
 * Queries must be released before Close, and a busy wait must be set before Open, which installs
 * either the callback or the plain time-out.
 */
#include "addon/sqlite_db.h"

#include <sqlite3.h>

#include <cstdlib>
#include <utility>

#include "addon/sqlite_exception.h"
#include "platform/debug_output.h"

CppSQLite3DB::~CppSQLite3DB() {
    try {
        Close();
    } catch (const CppSQLite3Exception&) {
        // A destructor cannot report; force the handle closed once its statements are gone.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void CppSQLite3DB::Open(const std::string& path) {
    // Reopening would otherwise leak the connection that is open now.
    Close();
    sqlite3* handle = nullptr;
    int r = sqlite3_open(path.c_str(), &handle);
    if (r != SQLITE_OK) {
        // Built before the close, because the message text belongs to the handle. SQLite usually
        // returns a handle even when opening fails, and it has to be closed too; it is null only
        // when memory ran out.
        CppSQLite3Exception e(r, handle != nullptr ? sqlite3_errmsg(handle) : "");
        sqlite3_close(handle);
        throw e;
    }
    db_ = handle;
    // A connection has one busy handler, and setting a time-out would replace the callback, so
    // only one of the two is installed. The callback gets this object's address, so the object
    // must stay in place while the connection is open.
    if (may_wait_) {
        sqlite3_busy_handler(db_, &CppSQLite3DB::OnBusy, this);
    } else {
        sqlite3_busy_timeout(db_, busy_timeout_ms_);
    }
}

void CppSQLite3DB::SetBusyWait(std::function<bool()> may_wait, const std::string& note) {
    may_wait_ = std::move(may_wait);
    busy_note_ = note;
}

int CppSQLite3DB::OnBusy(void* self, int count) {
    auto* db = static_cast<CppSQLite3DB*>(self);
    auto now = std::chrono::steady_clock::now();
    // SQLite passes the number of earlier calls for the same lock, so 0 marks a new wait and
    // restarts the clock.
    if (count == 0) {
        db->busy_since_ = now;
        db->busy_noted_ = false;
    }
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - db->busy_since_).count();
    // Noted once per wait: with a time-out of 60000 ms, a call at 59990 ms stays silent, the next
    // at about 60040 ms writes the note, and later ones are silent again.
    if (!db->busy_noted_ && waited >= db->busy_timeout_ms_) {
        db->busy_noted_ = true;
        platform::DebugOutput(db->busy_note_);
    }
    // Returning 0 makes SQLite give up on the lock; 1 makes it try again.
    if (!db->may_wait_()) return 0;
    sqlite3_sleep(kSQLiteBusyStepMs);
    return 1;
}

void CppSQLite3DB::Close() {
    if (db_ == nullptr) return;
    int r = sqlite3_close(db_);
    // sqlite3_close refuses while statements are unfinalized and leaves the connection usable, so
    // db_ is kept for the message and for the destructor's forced close.
    if (r != SQLITE_OK) throw CppSQLite3Exception(r, sqlite3_errmsg(db_));
    db_ = nullptr;
}

void CppSQLite3DB::CheckOpen() const {
    if (db_ == nullptr) throw CppSQLite3Exception(kCppSQLiteError, "Database not open");
}

sqlite3_stmt* CppSQLite3DB::Compile(const std::string& sql) {
    CheckOpen();
    sqlite3_stmt* stmt = nullptr;
    int r = sqlite3_prepare(db_, sql.c_str(), -1, &stmt, nullptr);
    if (r != SQLITE_OK) {
        sqlite3_finalize(stmt);
        throw CppSQLite3Exception(r, sqlite3_errmsg(db_));
    }
    return stmt;
}

int CppSQLite3DB::ExecStatement(const std::string& sql) { return ExecStatement(sql, {}); }

int CppSQLite3DB::ExecStatement(const std::string& sql, const std::vector<SqlValue>& values) {
    CheckOpen();
    for (;;) {
        sqlite3_stmt* stmt = Compile(sql);
        for (size_t i = 0; i < values.size(); ++i) {
            // SQLite numbers parameters from 1, so values[0] goes to position 1.
            int position = static_cast<int>(i) + 1;
            int b;
            if (const std::string* text = std::get_if<std::string>(&values[i])) {
                b = sqlite3_bind_text(stmt, position, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
            } else {
                b = sqlite3_bind_int(stmt, position, std::get<int32_t>(values[i]));
            }
            if (b != SQLITE_OK) {
                // The message is copied before finalizing, which may change the connection's error
                // state.
                CppSQLite3Exception e(b, sqlite3_errmsg(db_));
                sqlite3_finalize(stmt);
                throw e;
            }
        }
        int step = sqlite3_step(stmt);
        if (step == SQLITE_ERROR) {
            CppSQLite3Exception e(SQLITE_ERROR, sqlite3_errmsg(db_));
            sqlite3_finalize(stmt);
            throw e;
        }
        int r = sqlite3_finalize(stmt);
        if (r == SQLITE_SCHEMA) continue;
        // A step that gave up (busy past the time-out) must not read as success.
        if (r == SQLITE_OK && step != SQLITE_DONE && step != SQLITE_ROW) return step;
        return r;
    }
}

CppSQLite3Query CppSQLite3DB::ExecQuery(const std::string& sql) {
    CheckOpen();
    for (;;) {
        sqlite3_stmt* stmt = Compile(sql);
        int r = sqlite3_step(stmt);
        // An empty result still keeps its statement, so column names and count can be asked for;
        // only IsEof differs.
        if (r == SQLITE_DONE) return CppSQLite3Query(db_, stmt, true);
        if (r == SQLITE_ROW) return CppSQLite3Query(db_, stmt, false);
        // After sqlite3_prepare a failed step may give just a general error, and finalizing
        // returns the specific code. If the schema changed since compiling, the loop compiles the
        // SQL afresh.
        r = sqlite3_finalize(stmt);
        if (r == SQLITE_SCHEMA) continue;
        throw CppSQLite3Exception(r, sqlite3_errmsg(db_));
    }
}

// Reads the first column of the first row as text: "3" gives 3, an SQL NULL gives 0, and a result
// without rows throws.
int CppSQLite3DB::ExecScalar(const std::string& sql) {
    CppSQLite3Query q = ExecQuery(sql);
    if (!q.HasStatement()) throw CppSQLite3Exception(kCppSQLiteError, "Null Virtual Machine pointer");
    if (q.IsEof() || q.FieldCount() < 1) throw CppSQLite3Exception(kCppSQLiteError, "Invalid scalar query");
    const char* text = q.FieldText(0);
    return text != nullptr ? std::atoi(text) : 0;
}

bool CppSQLite3DB::TableExists(const std::string& name) {
    // count(*) yields a row even when nothing matches, so a missing table gives 0 here and not an
    // exception.
    std::string sql = "select count(*) from sqlite_master where type='table' and name='" + name + "'";
    return ExecScalar(sql) > 0;
}

namespace Ostrel {
namespace testing {

void SetBusyTimeout(CppSQLite3DB& db, int ms) { db.busy_timeout_ms_ = ms; }

}  // namespace testing
}  // namespace Ostrel
