/*
 * Copies the tblShareFile rows into a list in memory, which is then read by index under a lock.
 * Read uses a connection of its own that lasts for the call, and turns the SQLite layer's
 * exceptions into a plain false.
 */
#include "addon/share_db_reader.h"

#include <sys/stat.h>

#include "addon/sqlite_db.h"
#include "addon/sqlite_exception.h"

namespace {

std::string Text(const CppSQLite3Query& q, const char* column) {
    const char* text = q.FieldText(q.FieldIndex(column));
    // An SQL NULL becomes an empty string; a std::string must not be built from a null pointer.
    return text != nullptr ? text : "";
}

}  // namespace

bool ToviShredDBReader::Read(const std::string& path) {
    struct stat st;
    // Opening would create a missing file, so its absence is caught first.
    if (stat(path.c_str(), &st) != 0) return false;
    path_ = path;
    CppSQLite3DB db;
    if (may_wait_) {
        db.SetBusyWait(
            may_wait_,
            "[ToviFiltering]\t\tToviShredDBReader: the share database is held by another program; waiting\n");
    }
    try {
        db.Open(path);
        if (!db.TableExists("tblShareFile")) return false;
        CppSQLite3Query q = db.ExecQuery("SELECT * FROM tblShareFile");
        while (!q.IsEof()) {
            ShareFileEntry e;
            e.file_path = Text(q, "szFilePath");
            e.file_key = Text(q, "szFileKey");
            e.key_md5 = Text(q, "szFileKeyMD5");
            e.file_name = Text(q, "szFileName");
            {
                // Locked only for the append, so readers are not held up while a database step
                // waits.
                platform::MutexLock hold(&lock_);
                entries_.push_back(std::move(e));
            }
            q.NextRow();
        }
        return true;
    } catch (const CppSQLite3Exception&) {
        return false;
    }
}

size_t ToviShredDBReader::Count() const {
    platform::MutexLock hold(&lock_);
    return entries_.size();
}

ShareFileEntry ToviShredDBReader::EntryAt(size_t index) const {
    platform::MutexLock hold(&lock_);
    if (index >= entries_.size()) return ShareFileEntry();
    return entries_[index];
}
