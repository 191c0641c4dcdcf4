/*
 * Creates the partitioned tables on the coordinator and their remote parts on the shards. The
 * coordinator's work is one transaction that stays open while each shard in turn gets its tables
 * over a direct connection and is then declared as a foreign server with foreign partitions. Both
 * sides build from kTables and the same "_p" names, which must agree for the foreign tables to
 * find their targets. A failed statement throws, and closing the connection makes the server roll
 * back what was not committed.
 */
#include "tools/ostrel-refserver/pg_shards.h"

#include <libpq-fe.h>

#include <memory>

#include "tools/ostrel-refserver/pg_sql.h"

namespace refserver {

namespace {

struct ConnFree {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnFree>;

Conn Connect(const std::string& conninfo) {
    // PQconnectdb returns an object even when connecting fails; owning it at once frees it on the
    // throw below, after its message has been copied.
    Conn c(PQconnectdb(conninfo.c_str()));
    if (PQstatus(c.get()) != CONNECTION_OK)
        throw PgError("cannot connect to postgresql: " + std::string(PQerrorMessage(c.get())));
    return c;
}

void Run(PGconn* c, const std::string& sql) { PgRun(c, sql.c_str()); }

// Names and values are quoted by libpq, never pasted as they come.
std::string Ident(PGconn* c, const std::string& s) {
    // The result comes with its double quotes and with inner ones doubled, so a"b becomes "a""b".
    // libpq allocates it, so it must go back through PQfreemem.
    char* q = PQescapeIdentifier(c, s.data(), s.size());
    if (!q) throw PgError(PQerrorMessage(c));
    std::string out = q;
    PQfreemem(q);
    return out;
}

// Like Ident, but for string values: o'x becomes 'o''x'. The two are not interchangeable, since
// SQL reads double quotes as a name and single quotes as a value.
std::string Literal(PGconn* c, const std::string& s) {
    char* q = PQescapeLiteral(c, s.data(), s.size());
    if (!q) throw PgError(PQerrorMessage(c));
    std::string out = q;
    PQfreemem(q);
    return out;
}

struct Table {
    const char* name;
    const char* columns;
    const char* key;      // partitioned by
    const char* primary;  // primary key of every partition
};

// Each primary key contains the column its table is partitioned by. Equal keys therefore hash to
// the same partition, and uniqueness within each partition holds for the whole table.
const Table kTables[] = {
    {"video_postings", "key BIGINT NOT NULL, file_id BIGINT NOT NULL, t INTEGER NOT NULL", "key", "key, file_id, t"},
    {"audio_postings", "key BIGINT NOT NULL, file_id BIGINT NOT NULL, t INTEGER NOT NULL", "key", "key, file_id, t"},
    {"video_windows",
     "file_id BIGINT NOT NULL, content_id BIGINT NOT NULL, start INTEGER NOT NULL, samples BYTEA NOT NULL", "file_id",
     "file_id, start"},
    {"audio_windows",
     "file_id BIGINT NOT NULL, content_id BIGINT NOT NULL, start INTEGER NOT NULL, words BYTEA NOT NULL", "file_id",
     "file_id, start"},
};

}  // namespace

void CreateShardedLayout(const std::string& coordinator, const std::vector<std::string>& shards,
                         const std::string& schema) {
    Conn coord = Connect(coordinator);
    // The coordinator holds one part itself: two shards give modulus 3, with remainder 0 local and
    // 1 and 2 remote. The modulus is written into every partition, so the number of shards is
    // fixed once the layout is made.
    const size_t parts = shards.size() + 1;
    const std::string s = Ident(coord.get(), schema);
    Run(coord.get(), "BEGIN");
    Run(coord.get(), "CREATE EXTENSION IF NOT EXISTS postgres_fdw");
    Run(coord.get(), "CREATE SCHEMA IF NOT EXISTS " + s);
    for (const Table& t : kTables) {
        Run(coord.get(), "CREATE TABLE " + s + "." + t.name + "(" + t.columns + ") PARTITION BY HASH (" + t.key + ")");
        // The primary key sits on the partition and not on the parent, because PostgreSQL allows
        // no unique index on a partitioned table that has foreign tables as partitions.
        Run(coord.get(), "CREATE TABLE " + s + "." + t.name + "_p0 PARTITION OF " + s + "." + t.name +
                             " (PRIMARY KEY(" + t.primary + ")) FOR VALUES WITH (MODULUS " + std::to_string(parts) +
                             ", REMAINDER 0)");
    }
    Run(coord.get(), "CREATE TABLE " + s + ".indexed_files(file_id BIGINT PRIMARY KEY)");
    for (size_t i = 0; i < shards.size(); ++i) {
        // Part numbers start at 1, as remainder 0 is the coordinator's own partition.
        const std::string part = std::to_string(i + 1);
        // The shard's own tables first.
        Conn shard = Connect(shards[i]);
        Run(shard.get(), "BEGIN");
        Run(shard.get(), "CREATE SCHEMA IF NOT EXISTS " + s);
        for (const Table& t : kTables)
            Run(shard.get(), "CREATE TABLE " + s + "." + t.name + "_p" + part + "(" + t.columns + ", PRIMARY KEY(" +
                                 t.primary + "))");
        // Ends the shard's own transaction, which is separate from the coordinator's; that one
        // commits only after the last shard.
        Run(shard.get(), "COMMIT");

        // Parsing lets libpq handle both the keyword and the URI form of a connection string. The
        // array ends at a null keyword, and options that were not given have a null value.
        PQconninfoOption* opts = PQconninfoParse(shards[i].c_str(), nullptr);
        if (!opts) throw PgError("bad connection string of shard " + part);
        std::string server_opts = "async_capable 'true', fetch_size '10000', batch_size '1000'", user;
        for (PQconninfoOption* o = opts; o->keyword; ++o) {
            if (!o->val || !*o->val) continue;
            std::string k = o->keyword;
            // Only the keywords that locate the database become server options; the user goes to
            // the user mapping and the rest, a password included, is dropped. "host=db1 port=5433
            // user=reg" adds host 'db1' and port '5433' here and leaves reg for the mapping.
            if (k == "host" || k == "port" || k == "dbname" || k == "hostaddr")
                server_opts += ", " + k + " " + Literal(coord.get(), o->val);
            if (k == "user") user = o->val;
        }
        PQconninfoFree(opts);
        // Server names are shared by the whole database, not kept per schema, so the schema's name
        // is put in front. It is joined before quoting, since s already carries its quotes.
        const std::string server = Ident(coord.get(), schema + "_shard" + part);
        Run(coord.get(),
            "CREATE SERVER " + server + " FOREIGN DATA WRAPPER postgres_fdw OPTIONS (" + server_opts + ")");
        Run(coord.get(), "CREATE USER MAPPING FOR CURRENT_USER SERVER " + server +
                             (user.empty() ? std::string() : " OPTIONS (user " + Literal(coord.get(), user) + ")"));
        for (const Table& t : kTables) {
            const std::string name = std::string(t.name) + "_p" + part;
            // The schema and table names are quoted as values in OPTIONS, though as identifiers
            // elsewhere, because foreign table options are strings.
            Run(coord.get(), "CREATE FOREIGN TABLE " + s + "." + name + " PARTITION OF " + s + "." + t.name +
                                 " FOR VALUES WITH (MODULUS " + std::to_string(parts) + ", REMAINDER " + part +
                                 ") SERVER " + server + " OPTIONS (schema_name " + Literal(coord.get(), schema) +
                                 ", table_name " + Literal(coord.get(), name) + ")");
        }
    }
    Run(coord.get(), "COMMIT");
}

}  // namespace refserver
