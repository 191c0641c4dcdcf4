// A thin RAII layer over SQLite for the registry: one connection, prepared statements with bound
// parameters only. Failures throw SqlError with SQLite's message.
#ifndef OSTREL_TOOLS_REFSERVER_SQL_H
#define OSTREL_TOOLS_REFSERVER_SQL_H

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace refserver {

class SqlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SqlDb {
public:
    explicit SqlDb(const std::string& path);
    ~SqlDb();
    SqlDb(const SqlDb&) = delete;
    SqlDb& operator=(const SqlDb&) = delete;

    sqlite3* raw() const { return db_; }
    // Runs statements without parameters (schema, pragmas).
    void Exec(const std::string& sql);
    // Changes whenever another connection commits; lets a cache notice new registrations.
    int64_t DataVersion();

private:
    sqlite3* db_ = nullptr;
};

class SqlStmt {
public:
    SqlStmt(SqlDb& db, const char* sql);
    ~SqlStmt();
    SqlStmt(const SqlStmt&) = delete;
    SqlStmt& operator=(const SqlStmt&) = delete;

    SqlStmt& Bind(int index, const std::string& text);
    SqlStmt& Bind(int index, int64_t value);
    SqlStmt& BindBlob(int index, const void* data, size_t size);
    // True while a row is available; false at the end.
    bool Step();
    // Step of a statement that returns no rows.
    void Run();
    // Ready to run again with new bindings.
    void Reset();

    int64_t Int(int column) const;
    std::string Text(int column) const;
    std::vector<uint8_t> Blob(int column) const;
    bool IsNull(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Begins on construction, rolls back unless Commit() was called.
class SqlTransaction {
public:
    explicit SqlTransaction(SqlDb& db);
    ~SqlTransaction();
    void Commit();

private:
    SqlDb& db_;
    bool done_ = false;
};

}  // namespace refserver

#endif
