/*
 * Wraps SQLite connections, statements and transactions in objects that release them on
 * destruction and turn SQLite's error codes into SqlError. A statement is prepared on a
 * connection, bound, stepped row by row and read by column; Reset() readies it for another round.
 * Statements and transactions use the connection they were given, so it has to outlive them.
 */
#include "tools/ostrel-refserver/sql.h"

#include <mutex>

namespace refserver {

namespace {
// Registration and serving run in different processes on one file.
constexpr int kBusyTimeoutMs = 10000;

// SQLite counts every allocation under one process-wide mutex unless told not to; with a thread
// per client that mutex is where the time goes.
void ConfigureOnce() {
    // SQLite accepts this setting only before it is initialized, so it has to precede the first
    // open; call_once covers threads opening databases at the same time.
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}
}  // namespace

SqlDb::SqlDb(const std::string& path) {
    ConfigureOnce();
    // NOMUTEX leaves out the connection's own lock: two threads must not use one SqlDb at the same
    // time.
    int rc =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed;
        // the text is copied first.
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqlError("cannot open database " + path + ": " + msg);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

SqlDb::~SqlDb() { sqlite3_close(db_); }

void SqlDb::Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw SqlError(msg);
    }
}

// The value changes when another connection commits to the file, not on this connection's own
// commits, so only values read through the same SqlDb can be compared.
int64_t SqlDb::DataVersion() {
    SqlStmt st(*this, "PRAGMA data_version");
    return st.Step() ? st.Int(0) : 0;
}

SqlStmt::SqlStmt(SqlDb& db, const char* sql) : db_(db.raw()) {
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) != SQLITE_OK)
        throw SqlError(std::string("prepare failed: ") + sqlite3_errmsg(db_));
}

SqlStmt::~SqlStmt() { sqlite3_finalize(stmt_); }

SqlStmt& SqlStmt::Bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go right after the
    // call. Indexes start at 1.
    if (sqlite3_bind_text(stmt_, index, text.data(), int(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        throw SqlError(sqlite3_errmsg(db_));
    return *this;
}

SqlStmt& SqlStmt::Bind(int index, int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) throw SqlError(sqlite3_errmsg(db_));
    return *this;
}

SqlStmt& SqlStmt::BindBlob(int index, const void* data, size_t size) {
    if (sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT) != SQLITE_OK)
        throw SqlError(sqlite3_errmsg(db_));
    return *this;
}

bool SqlStmt::Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SqlError(sqlite3_errmsg(db_));
}

void SqlStmt::Run() {
    while (Step()) {
    }
}

void SqlStmt::Reset() {
    sqlite3_reset(stmt_);
    // Resetting alone keeps the old bindings; clearing sets them to NULL, so no value leaks into
    // the next round.
    sqlite3_clear_bindings(stmt_);
}

int64_t SqlStmt::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string SqlStmt::Text(int column) const {
    const unsigned char* t = sqlite3_column_text(stmt_, column);
    // Asked after the text call, which may convert the value and change its length. NULL comes
    // back as an empty string; IsNull() tells the two apart.
    int n = sqlite3_column_bytes(stmt_, column);
    return t ? std::string(reinterpret_cast<const char*>(t), size_t(n)) : std::string();
}

std::vector<uint8_t> SqlStmt::Blob(int column) const {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

bool SqlStmt::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not
// halfway through the work.
SqlTransaction::SqlTransaction(SqlDb& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }

SqlTransaction::~SqlTransaction() {
    if (!done_) {
        try {
            db_.Exec("ROLLBACK");
        } catch (const SqlError&) {
        }
    }
}

void SqlTransaction::Commit() {
    db_.Exec("COMMIT");
    // Reached only if COMMIT succeeded; after a failure the destructor still rolls back.
    done_ = true;
}

}  // namespace refserver
