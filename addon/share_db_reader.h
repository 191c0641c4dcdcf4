// The host's list of shared files, loaded once from its share database (table tblShareFile).
#ifndef OSTREL_ADDON_SHARE_DB_READER_H
#define OSTREL_ADDON_SHARE_DB_READER_H

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/mutex.h"

struct ShareFileEntry {
    std::string file_key;   // szFileKey
    std::string file_path;  // szFilePath: the folder, ending with "/"
    std::string file_name;  // szFileName
    std::string key_md5;    // szFileKeyMD5
};

class ToviShredDBReader {
public:
    ToviShredDBReader() = default;
    ToviShredDBReader(const ToviShredDBReader&) = delete;
    ToviShredDBReader& operator=(const ToviShredDBReader&) = delete;
    virtual ~ToviShredDBReader() = default;

    // False when there is no such file, no table or any SQLite error; rows read before an error
    // stay in the list. Never creates a database.
    bool Read(const std::string& path);
    // For the next Read: while the host holds its database, wait as long as `may_wait` says
    // (asked every kSQLiteBusyStepMs) rather than the busy time-out alone.
    void SetWaitWhile(std::function<bool()> may_wait) { may_wait_ = std::move(may_wait); }
    size_t Count() const EXCLUDES(lock_);
    // Four empty strings at or past the end.
    ShareFileEntry EntryAt(size_t index) const EXCLUDES(lock_);

private:
    std::string path_;
    std::function<bool()> may_wait_;
    mutable platform::Mutex lock_;
    std::vector<ShareFileEntry> entries_ GUARDED_BY(lock_);
};

#endif
