/*
 * Gives a test a store of the asked kind and removes what it made afterwards. The constructor
 * either opens a file-backed store or makes a fresh schema in the PostgreSQL instances named by
 * the environment; when it cannot, it leaves a reason and no store. From then on an empty
 * conninfo_ means the file-backed kind for Another() and NewRegistry(), and an empty schema_ tells
 * the destructor that there is nothing to drop.
 */
#include "tests/tools/store_fixture.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "tools/ostrel-refserver/pg_shards.h"
#include "tools/ostrel-refserver/pg_store.h"
#include "tools/ostrel-refserver/sqlite_store.h"
#include "tools/ostrel-refserver/store_open.h"

namespace toolstest {

namespace {

// PGRES_COMMAND_OK is the status of a statement that returns no rows, so a SELECT would count as
// failed here.
bool Run(const std::string& conninfo, const std::string& sql) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    bool ok = PQstatus(c) == CONNECTION_OK;
    if (ok) {
        PGresult* r = PQexec(c, sql.c_str());
        ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
    }
    PQfinish(c);
    return ok;
}

}  // namespace

ScratchStore::ScratchStore(const std::string& kind, const std::string& registry_path) {
    registry_path_ = registry_path;
    if (kind == "sqlite") {
        store_ = std::make_unique<refserver::SqliteWindowStore>(registry_path);
        return;
    }
    const char* env = std::getenv(kind == "postgresql" ? "OSTREL_TEST_PG" : "OSTREL_TEST_PG_SHARDS");
    if (!env || !*env) {
        why_ = "no scratch postgresql here (scripts/test.sh starts them)";
        return;
    }
    std::string list = env;
    // Empty pieces are skipped: "a||b" gives a and b. The last piece has no bar after it, so the
    // end of the list stands in for one.
    for (size_t from = 0; from <= list.size();) {
        size_t bar = list.find('|', from);
        if (bar == std::string::npos) bar = list.size();
        if (bar > from) instances_.push_back(list.substr(from, bar - from));
        from = bar + 1;
    }
    // Shared by the whole process: with pid 812 the first two schemas are t812_0 and t812_1.
    static std::atomic<int> serial{0};
    // Names are ours alone (pid and a counter), so tests running at once never meet.
    const std::string schema = "t" + std::to_string(getpid()) + "_" + std::to_string(serial++);
    if (kind == "postgresql") {
        if (!Run(instances_[0], "CREATE SCHEMA " + schema)) {
            why_ = "cannot make a schema in the scratch postgresql";
            return;
        }
    } else {
        if (instances_.size() < 2) {
            why_ = "OSTREL_TEST_PG_SHARDS names fewer than two instances";
            return;
        }
        refserver::CreateShardedLayout(instances_[0], {instances_.begin() + 1, instances_.end()}, schema);
    }
    // Set only after the schema is made, so the early returns above leave the destructor nothing
    // to drop.
    schema_ = schema;
    // The search path makes unqualified table names resolve inside this schema for each connection
    // opened with the string.
    conninfo_ = instances_[0] + " options='-csearch_path=" + schema_ + "'";
    store_ = std::make_unique<refserver::PgWindowStore>(conninfo_);
}

std::unique_ptr<refserver::WindowStore> ScratchStore::Another() const {
    if (conninfo_.empty()) return std::make_unique<refserver::SqliteWindowStore>(registry_path_);
    return std::make_unique<refserver::PgWindowStore>(conninfo_);
}

std::unique_ptr<refserver::Registry> ScratchStore::NewRegistry() const {
    if (conninfo_.empty()) return refserver::OpenRegistry(registry_path_);
    return refserver::OpenRegistry(refserver::kStorePostgresql, registry_path_, conninfo_);
}

ScratchStore::~ScratchStore() {
    // Our own connection closes before the schema under it is dropped.
    store_.reset();
    if (schema_.empty()) return;
    for (size_t i = 0; i < instances_.size(); ++i) {
        Run(instances_[i], "DROP SCHEMA " + schema_ + " CASCADE");
        // Shard servers are numbered from 1 because instance 0 is the coordinator: three instances
        // give _shard1 and _shard2, both dropped there.
        if (i > 0) Run(instances_[0], "DROP SERVER IF EXISTS " + schema_ + "_shard" + std::to_string(i) + " CASCADE");
    }
}

}  // namespace toolstest
