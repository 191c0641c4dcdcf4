// The embedded store: postings in the registry's own SQLite file, next to the windows the registry
// keeps there already, read through a connection of its own.
#ifndef OSTREL_TOOLS_REFSERVER_SQLITE_STORE_H
#define OSTREL_TOOLS_REFSERVER_SQLITE_STORE_H

#include <string>

#include "tools/ostrel-refserver/sql.h"
#include "tools/ostrel-refserver/window_store.h"

namespace refserver {

class SqliteWindowStore : public WindowStore {
public:
    explicit SqliteWindowStore(const std::string& registry_path);

    bool Indexed(int64_t file_id) override;
    bool AddFile(const FileWindows& f, const std::vector<KeyAt>& video_keys,
                 const std::vector<KeyAt>& audio_keys) override;
    std::vector<uint32_t> SharedKeys(IndexKind kind, const std::vector<uint32_t>& keys) override;
    std::vector<std::vector<Posting>> Postings(IndexKind kind, const std::vector<uint32_t>& keys,
                                               size_t limit) override;
    std::vector<VideoWindow> VideoWindowsIn(const std::vector<WindowRange>& ranges) override;
    std::vector<AudioWindow> AudioWindowsIn(const std::vector<WindowRange>& ranges) override;

private:
    SqlDb db_;
};

}  // namespace refserver

#endif
