// A connection to one SQLite database. Every failure throws CppSQLite3Exception; outside values
// reach SQLite only as bound parameters (ExecStatement with values).
#ifndef OSTREL_ADDON_SQLITE_DB_H
#define OSTREL_ADDON_SQLITE_DB_H

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "addon/sqlite_query.h"

struct sqlite3;
struct sqlite3_stmt;

// Another process (the host) may hold the database for this long before a statement gives up.
constexpr int kSQLiteBusyTimeoutMs = 60000;

// One bound parameter: a text or a 32-bit integer.
using SqlValue = std::variant<std::string, int32_t>;

class CppSQLite3DB {
 public:
  CppSQLite3DB() = default;
  CppSQLite3DB(const CppSQLite3DB&) = delete;
  CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
  virtual ~CppSQLite3DB();

  // A UTF-8 path; SQLite creates the file when it does not exist.
  void Open(const std::string& path);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  // Applied at the next Open. Tests shorten it; the program keeps kSQLiteBusyTimeoutMs.
  void SetBusyTimeout(int ms) { busy_timeout_ms_ = ms; }
  int BusyTimeout() const { return busy_timeout_ms_; }

  // Runs a statement that returns no rows; the result is that of releasing the statement, 0 when
  // the statement ran to its end.
  int ExecStatement(const std::string& sql);
  int ExecStatement(const std::string& sql, const std::vector<SqlValue>& values);
  CppSQLite3Query ExecQuery(const std::string& sql);
  int ExecScalar(const std::string& sql);
  // `name` is one of the program's own table names, never outside input.
  bool TableExists(const std::string& name);
  sqlite3_stmt* Compile(const std::string& sql);

 private:
  void CheckOpen() const;

  sqlite3* db_ = nullptr;
  int busy_timeout_ms_ = kSQLiteBusyTimeoutMs;
};

#endif
