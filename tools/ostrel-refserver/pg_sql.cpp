/*
 * Wraps libpq so that failures become PgError and results free themselves. PgExec sends one
 * statement with parameters, PgRun plain SQL without any, and the small readers take fields out of
 * a result. PgConnect opens a connection with its settings applied, and PgSession owns one and
 * reopens it when needed.
 */
#include "tools/ostrel-refserver/pg_sql.h"

#include <cstdlib>

namespace refserver {

PgResult PgExec(PGconn* c, const char* sql, const std::vector<std::string>& params, const std::vector<bool>& binary,
                bool binary_result) {
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (size_t i = 0; i < params.size(); ++i) {
        // These pointers reach into params, which must stay unchanged until the call returns.
        // libpq ignores the length of a text value and reads up to the zero byte; a binary one is
        // taken by length, so zero bytes survive.
        values.push_back(params[i].data());
        lengths.push_back(int(params[i].size()));
        formats.push_back(i < binary.size() && binary[i] ? 1 : 0);
    }
    PgResult r(PQexecParams(c, sql, int(params.size()), nullptr, values.data(), lengths.data(), formats.data(),
                            binary_result ? 1 : 0));
    // libpq may return no result at all, for instance when out of memory; the error text then
    // comes from the connection.
    ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK)
        throw PgError(std::string("postgresql: ") + (r ? PQresultErrorMessage(r.get()) : PQerrorMessage(c)));
    return r;
}

void PgRun(PGconn* c, const char* sql) {
    PgResult r(PQexec(c, sql));
    ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK)
        throw PgError(std::string("postgresql: ") + (r ? PQresultErrorMessage(r.get()) : PQerrorMessage(c)));
}

// Parses the text form, so it does not suit a result fetched with binary_result. An SQL NULL reads
// as an empty string and gives 0; PgIsNull tells the two apart.
int64_t PgInt(const PGresult* r, int row, int col) { return std::strtoll(PQgetvalue(r, row, col), nullptr, 10); }

std::string PgText(const PGresult* r, int row, int col) {
    // Taking the length from libpq keeps zero bytes inside binary values.
    return std::string(PQgetvalue(r, row, col), size_t(PQgetlength(r, row, col)));
}

bool PgIsNull(const PGresult* r, int row, int col) { return PQgetisnull(r, row, col) != 0; }

PGconn* PgConnect(const std::string& conninfo) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        // libpq's message names host and port, never the password.
        std::string msg = PQerrorMessage(c);
        PQfinish(c);
        throw PgError("cannot connect to postgresql: " + msg);
    }
    // c is a bare pointer here, so a failing SET must close it before the error goes on. Both
    // settings last only as long as the connection, which is why each reconnect passes through
    // here.
    try {
        PgRun(c, "SET client_min_messages = warning");
        // Lets a sharded layout count postings on the shards instead of shipping them.
        PgRun(c, "SET enable_partitionwise_aggregate = on");
    } catch (...) {
        PQfinish(c);
        throw;
    }
    return c;
}

PgSession::PgSession(const std::string& conninfo) : conn_(PgConnect(conninfo)), conninfo_(conninfo) {}

PgSession::~PgSession() { PQfinish(conn_); }

PGconn* PgSession::get() {
    // Inside a transaction a dropped connection is kept, so the next statement fails; a fresh one
    // would run it without the earlier part of the transaction.
    if (!in_tx_ && PQstatus(conn_) != CONNECTION_OK) {
        PQfinish(conn_);
        // If PgConnect throws, the null pointer keeps the destructor from closing the old
        // connection again, and the next get tries anew, as PQstatus reports a null connection as
        // bad.
        conn_ = nullptr;
        conn_ = PgConnect(conninfo_);
    }
    return conn_;
}

}  // namespace refserver
