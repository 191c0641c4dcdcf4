// A thin RAII layer over libpq shared by the PostgreSQL stores: results freed on every path,
// statements with bound parameters only, transactions that roll back unless committed.
#ifndef OSTREL_TOOLS_REFSERVER_PG_SQL_H
#define OSTREL_TOOLS_REFSERVER_PG_SQL_H

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/ostrel-refserver/sql.h"

namespace refserver {

class PgError : public SqlError {
public:
    using SqlError::SqlError;
};

struct PgResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

// Every value goes as a parameter; `binary` marks parameters sent as raw bytes.
PgResult PgExec(PGconn* c, const char* sql, const std::vector<std::string>& params,
                const std::vector<bool>& binary = {}, bool binary_result = false);
// Statements without parameters, several at once (the schema).
void PgRun(PGconn* c, const char* sql);
int64_t PgInt(const PGresult* r, int row, int col);
std::string PgText(const PGresult* r, int row, int col);
bool PgIsNull(const PGresult* r, int row, int col);
// Opens a connection with the session settings the stores rely on; throws PgError.
PGconn* PgConnect(const std::string& conninfo);

// One store's connection, opened again when it was lost (a restarted server, a dropped link), so
// a store answers again once the database is back.
class PgSession {
public:
    // Connects now (PgConnect); throws PgError.
    explicit PgSession(const std::string& conninfo);
    ~PgSession();
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;

    // The connection, opened again first when it was lost, but never while a PgTx is open on it:
    // the transaction would go on, half done, on a new connection. Throws PgError when it cannot.
    PGconn* get();

private:
    friend class PgTx;
    PGconn* conn_ = nullptr;
    std::string conninfo_;
    bool in_tx_ = false;
};

// Rolls back unless committed, so a failed write leaves nothing half done.
class PgTx {
public:
    explicit PgTx(PgSession& s) : s_(s), c_(s.get()) {
        PgRun(c_, "BEGIN");
        s_.in_tx_ = true;
    }
    ~PgTx() {
        if (!done_) PQclear(PQexec(c_, "ROLLBACK"));
        s_.in_tx_ = false;
    }
    PgTx(const PgTx&) = delete;
    PgTx& operator=(const PgTx&) = delete;
    void Commit() {
        PgRun(c_, "COMMIT");
        done_ = true;
    }

private:
    PgSession& s_;
    PGconn* c_;
    bool done_ = false;
};

}  // namespace refserver

#endif
