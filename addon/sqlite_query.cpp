/*
 * Steps through the rows of a prepared statement whose first step was already made by the code
 * that built the query. A null stmt_ marks a query that is empty, moved from or released; the
 * accessors then throw instead of passing null to SQLite.
 */
#include "addon/sqlite_query.h"

#include <sqlite3.h>

#include <cstring>

#include "addon/sqlite_exception.h"

// `db` is borrowed and used for error texts, so the connection must outlive the query.
CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool owns)
    : db_(db), stmt_(stmt), eof_(eof), columns_(sqlite3_column_count(stmt)), owns_(owns) {}

CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept { *this = std::move(other); }

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
    if (this != &other) {
        // The statement held so far would leak if it were overwritten.
        Finalize();
        db_ = other.db_;
        stmt_ = other.stmt_;
        eof_ = other.eof_;
        columns_ = other.columns_;
        owns_ = other.owns_;
        // Without this, both objects would finalize the same statement.
        other.stmt_ = nullptr;
        other.eof_ = true;
        other.columns_ = 0;
        other.owns_ = false;
    }
    return *this;
}

CppSQLite3Query::~CppSQLite3Query() { Finalize(); }

void CppSQLite3Query::CheckStatement() const {
    if (stmt_ == nullptr) throw CppSQLite3Exception(kCppSQLiteError, "Null Virtual Machine pointer");
}

bool CppSQLite3Query::IsEof() const {
    CheckStatement();
    return eof_;
}

void CppSQLite3Query::NextRow() {
    CheckStatement();
    int r = sqlite3_step(stmt_);
    if (r == SQLITE_DONE) {
        eof_ = true;
    } else if (r != SQLITE_ROW) {
        // Finalizing returns the specific error code. stmt_ is then cleared so that the destructor
        // does not finalize it again.
        r = sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw CppSQLite3Exception(r, sqlite3_errmsg(db_));
    }
}

int CppSQLite3Query::FieldIndex(const char* name) const {
    CheckStatement();
    if (name != nullptr) {
        for (int i = 0; i < columns_; ++i) {
            const char* column = sqlite3_column_name(stmt_, i);
            // The comparison is case-sensitive: "szfilepath" does not find "szFilePath". Of
            // columns with equal names the leftmost wins.
            if (column != nullptr && std::strcmp(name, column) == 0) return i;
        }
    }
    throw CppSQLite3Exception(kCppSQLiteError, "Invalid field name requested");
}

const char* CppSQLite3Query::FieldText(int index) const {
    CheckStatement();
    if (index < 0 || index >= columns_) {
        throw CppSQLite3Exception(kCppSQLiteError, "Invalid field index requested");
    }
    // The text belongs to SQLite and lasts until the next step or the release of the statement, so
    // callers copy it before NextRow.
    return reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
}

int CppSQLite3Query::FieldCount() const {
    CheckStatement();
    return columns_;
}

void CppSQLite3Query::Finalize() {
    if (stmt_ != nullptr && owns_) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}
