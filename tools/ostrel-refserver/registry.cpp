/*
 * Holds the parts of the registry that are the same for each store: reading a variant's name from
 * its identity, the order of writes in an enrollment, and the choice of store. AddEnrollment works
 * through the virtual calls a store implements, and the transaction from BeginEnrollment ties them
 * together.
 */
#include "tools/ostrel-refserver/registry.h"

#include <stdexcept>

#include "tools/ostrel-refserver/pg_registry_store.h"
#include "tools/ostrel-refserver/sqlite_registry_store.h"
#include "tools/ostrel-refserver/store_open.h"

namespace refserver {

// A second hash of "abc:mirrored" gives "mirrored"; without a colon the result is empty. A file_id
// of 0 stands for no file and is not looked up.
std::string Registry::VariantOf(int64_t file_id) {
    auto id = file_id ? FileIdentityOf(file_id) : std::nullopt;
    const size_t colon = id ? id->hash2.find(':') : std::string::npos;
    return colon == std::string::npos ? std::string() : id->hash2.substr(colon + 1);
}

int64_t Registry::AddEnrollment(const Content& c, const std::string& name, const FileIdentity& id, int32_t duration,
                                const std::vector<std::pair<int32_t, VideoPrint>>& videos,
                                const std::vector<std::pair<int32_t, AudioPrint>>& audios,
                                const std::vector<VariantFile>& variants) {
    // Has to come before NextContentId: with a new id wanted, other registrations wait from here
    // until this one commits.
    std::unique_ptr<WriteTx> tx = BeginEnrollment(c.id == 0);
    Content content = c;
    if (content.id == 0) {
        content.id = NextContentId();
        if (content.audio_id.empty()) content.audio_id = std::to_string(content.id);
    }
    AddContent(content);
    const int64_t file_id = AddFile(content.id, name, id, duration);
    for (const auto& [start, p] : videos) AddVideoWindow(file_id, start, p);
    for (const auto& [start, p] : audios) AddAudioWindow(file_id, start, p);
    // Variants take the original's duration and carry video windows only. The returned id is the
    // original file's.
    for (const VariantFile& v : variants) {
        const int64_t variant_id = AddFile(content.id, v.name, v.identity, duration);
        for (const auto& [start, p] : v.videos) AddVideoWindow(variant_id, start, p);
    }
    tx->Commit();
    return file_id;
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
