// The deployment store: windows and postings in PostgreSQL, through libpq. One instance, or the
// coordinator of several shards (postings and windows as hash partitions over postgres_fdw, see
// scripts/pg-shards.sh): the statements are the same, the partitioning routes writes and fans the
// lookups out. Several serve processes may share one database.
#ifndef OSTREL_TOOLS_REFSERVER_PG_STORE_H
#define OSTREL_TOOLS_REFSERVER_PG_STORE_H

#include <string>

#include "tools/ostrel-refserver/pg_sql.h"
#include "tools/ostrel-refserver/window_store.h"

namespace refserver {

class PgWindowStore : public WindowStore {
public:
    // `conninfo` as libpq takes it ("host=... port=... dbname=..."); a password belongs in the
    // user's password file, not here. Creates the tables that do not exist yet.
    explicit PgWindowStore(const std::string& conninfo);
    ~PgWindowStore() override;
    PgWindowStore(const PgWindowStore&) = delete;
    PgWindowStore& operator=(const PgWindowStore&) = delete;

    bool Indexed(int64_t file_id) override;
    bool AddFile(const FileWindows& f, const std::vector<KeyAt>& video_keys,
                 const std::vector<KeyAt>& audio_keys) override;
    std::vector<uint32_t> SharedKeys(IndexKind kind, const std::vector<uint32_t>& keys) override;
    std::vector<std::vector<Posting>> Postings(IndexKind kind, const std::vector<uint32_t>& keys,
                                               size_t limit) override;
    std::vector<VideoWindow> VideoWindowsIn(const std::vector<WindowRange>& ranges) override;
    std::vector<AudioWindow> AudioWindowsIn(const std::vector<WindowRange>& ranges) override;

private:
    PgSession session_;
};

}  // namespace refserver

#endif
