// Picks the store named by the settings: the registry's SQLite file, or PostgreSQL.
#ifndef OSTREL_TOOLS_REFSERVER_STORE_OPEN_H
#define OSTREL_TOOLS_REFSERVER_STORE_OPEN_H

#include <memory>
#include <string>

#include "tools/ostrel-refserver/window_store.h"

namespace refserver {

constexpr char kStoreSqlite[] = "sqlite";
constexpr char kStorePostgresql[] = "postgresql";

// Throws std::runtime_error when the store cannot be opened.
std::unique_ptr<WindowStore> OpenStore(const std::string& kind, const std::string& registry_path,
                                       const std::string& pg_conninfo);

}  // namespace refserver

#endif
