#include "tools/ostrel-refserver/store_open.h"

#include <stdexcept>

#include "tools/ostrel-refserver/pg_store.h"
#include "tools/ostrel-refserver/sqlite_store.h"

namespace refserver {

std::unique_ptr<WindowStore> OpenStore(const std::string& kind, const std::string& registry_path,
                                       const std::string& pg_conninfo) {
    if (kind == kStoreSqlite) return std::make_unique<SqliteWindowStore>(registry_path);
    if (kind == kStorePostgresql) {
        if (pg_conninfo.empty()) throw std::runtime_error("store postgresql needs the postgresql setting");
        return std::make_unique<PgWindowStore>(pg_conninfo);
    }
    throw std::runtime_error("unknown store " + kind);
}

}  // namespace refserver
