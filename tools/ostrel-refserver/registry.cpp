#include "tools/ostrel-refserver/registry.h"

#include <stdexcept>

#include "tools/ostrel-refserver/pg_registry_store.h"
#include "tools/ostrel-refserver/sqlite_registry_store.h"
#include "tools/ostrel-refserver/store_open.h"

namespace refserver {

std::string Registry::VariantOf(int64_t file_id) {
    auto id = file_id ? FileIdentityOf(file_id) : std::nullopt;
    const size_t colon = id ? id->hash2.find(':') : std::string::npos;
    return colon == std::string::npos ? std::string() : id->hash2.substr(colon + 1);
}

std::unique_ptr<Registry> OpenRegistry(const std::string& path) { return std::make_unique<SqliteRegistryStore>(path); }

std::unique_ptr<Registry> OpenRegistry(const std::string& kind, const std::string& path,
                                       const std::string& pg_conninfo) {
    if (kind == kStoreSqlite) return std::make_unique<SqliteRegistryStore>(path);
    if (kind == kStorePostgresql) {
        if (pg_conninfo.empty()) throw std::runtime_error("store postgresql needs the postgresql setting");
        return std::make_unique<PgRegistryStore>(pg_conninfo);
    }
    throw std::runtime_error("unknown store " + kind);
}

}  // namespace refserver
