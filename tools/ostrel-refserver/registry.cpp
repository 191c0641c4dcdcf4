#include "tools/ostrel-refserver/registry.h"

#include <stdexcept>

#include "tools/ostrel-refserver/pg_registry_store.h"
#include "tools/ostrel-refserver/sqlite_registry_store.h"
#include "tools/ostrel-refserver/store_open.h"

namespace refserver {

Registry::Registry(const std::string& path) : impl_(std::make_unique<SqliteRegistryStore>(path)) {}

Registry::Registry(const std::string& kind, const std::string& path, const std::string& pg_conninfo) {
    if (kind == kStoreSqlite) {
        impl_ = std::make_unique<SqliteRegistryStore>(path);
    } else if (kind == kStorePostgresql) {
        if (pg_conninfo.empty()) throw std::runtime_error("store postgresql needs the postgresql setting");
        impl_ = std::make_unique<PgRegistryStore>(pg_conninfo);
    } else {
        throw std::runtime_error("unknown store " + kind);
    }
}

}  // namespace refserver
