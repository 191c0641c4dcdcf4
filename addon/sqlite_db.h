// A connection to one SQLite database. Every failure throws CppSQLite3Exception; outside values
// reach SQLite only as bound parameters (ExecStatement with values).
#ifndef OSTREL_ADDON_SQLITE_DB_H
#define OSTREL_ADDON_SQLITE_DB_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "addon/sqlite_query.h"

struct sqlite3;
struct sqlite3_stmt;

class CppSQLite3DB;
class ToviFilterDBWriter;

namespace Ostrel {
namespace testing {
// Applied at the next Open: tests shorten the busy time-out; the program keeps
// kSQLiteBusyTimeoutMs.
void SetBusyTimeout(CppSQLite3DB& db, int ms);
void SetBusyTimeout(ToviFilterDBWriter& writer, int ms);
}  // namespace testing
}  // namespace Ostrel

// Another process (the host) may hold the database for this long before a statement gives up;
// with a busy wait set, this is when the wait is reported on standard error (and goes on).
constexpr int kSQLiteBusyTimeoutMs = 60000;
// How often a busy wait asks whether it may go on: a stop is seen within this time.
constexpr int kSQLiteBusyStepMs = 50;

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
    int BusyTimeout() const { return busy_timeout_ms_; }
    // From the next Open, a statement that finds the database held waits for as long as `may_wait`
    // answers true (asked every kSQLiteBusyStepMs, from the waiting thread), not just the busy
    // time-out; once one wait passes the time-out, `note` goes to standard error.
    void SetBusyWait(std::function<bool()> may_wait, const std::string& note);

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
    friend void Ostrel::testing::SetBusyTimeout(CppSQLite3DB& db, int ms);

    void CheckOpen() const;

    static int OnBusy(void* self, int count);

    sqlite3* db_ = nullptr;
    int busy_timeout_ms_ = kSQLiteBusyTimeoutMs;
    std::function<bool()> may_wait_;
    std::string busy_note_;
    std::chrono::steady_clock::time_point busy_since_;
    bool busy_noted_ = false;
};

#endif
