/*
 * Writes verdict rows through one SQLite connection and turns its exceptions into false, so
 * callers have a single failure path. Open has to succeed before rows can be written. ReplaceRows
 * runs DeleteRows and InsertRow inside its own transaction; called on their own, each statement
 * commits by itself.
 */
#include "addon/filter_db_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "addon/sqlite_exception.h"

const char kCreateFilterTable[] =
    "CREATE TABLE tblOstrelFilter(idx INTEGER PRIMARY KEY AUTOINCREMENT, szToviHashKey TEXT, nOstrelID "
    "INTEGER, szOstrelHashkey TEXT, szOstrelAudioID TEXT, nOstrelCode INTEGER, nOstrelSet INTEGER )  ;";

void ToviFilterDBWriter::SetWaitWhile(std::function<bool()> may_wait) {
    db_.SetBusyWait(std::move(may_wait),
                    "[ToviFiltering]\t\tToviFilterDBWriter: the filter database is held by another program; waiting\n");
}

bool ToviFilterDBWriter::Open(const std::string& path) {
    path_ = path;
    try {
        struct stat st;
        if (stat(path.c_str(), &st) == 0) {
            // The existing file is probed before anything is removed: an exception from opening it
            // or looking for the table skips the unlink and leaves the file in place.
            db_.Open(path);
            if (db_.TableExists("tblOstrelFilter")) return true;
            // Closed first, or the connection would go on using the unlinked file.
            db_.Close();
            if (unlink(path.c_str()) != 0) return false;
        }
        db_.Open(path);
        db_.ExecStatement(kCreateFilterTable);
        return true;
    } catch (const CppSQLite3Exception&) {
        return false;
    }
}

bool ToviFilterDBWriter::DeleteRows(const std::string& file_key) {
    try {
        // The key is bound, not spliced into the text, so a quote in it is plain data.
        return db_.ExecStatement("DELETE FROM tblOstrelFilter WHERE szToviHashKey = ?", {file_key}) == 0;
    } catch (const CppSQLite3Exception&) {
        return false;
    }
}

bool ToviFilterDBWriter::InsertRow(const FilterRow& row) {
    try {
        // Values bind by position and must keep the order of the column list; idx is left out
        // because SQLite assigns it.
        return db_.ExecStatement(
                   "INSERT INTO tblOstrelFilter (szToviHashKey, nOstrelID, szOstrelHashkey, szOstrelAudioID, "
                   "nOstrelCode, nOstrelSet) VALUES (?, ?, ?, ?, ?, ?)",
                   {row.file_key, row.content_id, row.hash, row.content_id_text, row.code, row.set}) == 0;
    } catch (const CppSQLite3Exception&) {
        return false;
    }
}

bool ToviFilterDBWriter::ReplaceRows(const std::string& file_key, const std::vector<FilterRow>& rows) {
    try {
        // IMMEDIATE takes the write lock up front, so the host's readers wait at most the busy
        // time-out and never see half the rows.
        if (db_.ExecStatement("BEGIN IMMEDIATE") != 0) return false;
    } catch (const CppSQLite3Exception&) {
        return false;
    }
    bool ok = DeleteRows(file_key);
    // Stops at the first failed insert. With no rows given, the file's old rows are simply
    // deleted.
    for (size_t i = 0; ok && i < rows.size(); ++i) ok = InsertRow(rows[i]);
    try {
        // A failed step or a COMMIT that fails or throws falls through to the ROLLBACK.
        if (ok && db_.ExecStatement("COMMIT") == 0) return true;
    } catch (const CppSQLite3Exception&) {
    }
    try {
        db_.ExecStatement("ROLLBACK");
    } catch (const CppSQLite3Exception&) {
        // No transaction left to undo (SQLite already rolled it back).
    }
    return false;
}

namespace Ostrel {
namespace testing {

void SetBusyTimeout(ToviFilterDBWriter& writer, int ms) { SetBusyTimeout(writer.db_, ms); }

}  // namespace testing
}  // namespace Ostrel
