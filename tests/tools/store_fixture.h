// A window store of each kind for tests: "sqlite" (the registry's file), "postgresql" (a schema of
// its own in the throw-away instance that scripts/test.sh starts, OSTREL_TEST_PG) and "sharded"
// (the same over three instances, OSTREL_TEST_PG_SHARDS: connection strings split by '|', the
// first the coordinator). A kind whose instances are not there is skipped. Registries of each kind
// come from the same place.
#ifndef OSTREL_TESTS_TOOLS_STORE_FIXTURE_H
#define OSTREL_TESTS_TOOLS_STORE_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "tools/ostrel-refserver/registry.h"
#include "tools/ostrel-refserver/window_store.h"

namespace toolstest {

class ScratchStore {
public:
    // Empty store() when the kind is not available here (reason in why()).
    ScratchStore(const std::string& kind, const std::string& registry_path);
    ~ScratchStore();
    refserver::WindowStore* store() { return store_.get(); }
    // Another connection to the same store, as a second server process would hold.
    std::unique_ptr<refserver::WindowStore> Another() const;
    // A registry on the same store: the registry's file, or the same PostgreSQL schema (its
    // coordinator when sharded), as a server process would open it.
    std::unique_ptr<refserver::Registry> NewRegistry() const;
    const std::string& why() const { return why_; }
    // The libpq connection string of the store's schema; empty for SQLite.
    const std::string& conninfo() const { return conninfo_; }

private:
    std::string schema_, registry_path_, conninfo_;
    std::vector<std::string> instances_;  // the coordinator first
    std::string why_;
    std::unique_ptr<refserver::WindowStore> store_;
};

}  // namespace toolstest

#endif
