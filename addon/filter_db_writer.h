// The filter database the host reads: one row of tblOstrelFilter per verdict of a shared file.
#ifndef OSTREL_ADDON_FILTER_DB_WRITER_H
#define OSTREL_ADDON_FILTER_DB_WRITER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "addon/sqlite_db.h"

// The table's exact definition; the host reads it by these names.
extern const char kCreateFilterTable[];

struct FilterRow {
    std::string file_key;         // szToviHashKey
    int32_t content_id = -1;      // nOstrelID
    std::string hash;             // szOstrelHashkey
    std::string content_id_text;  // szOstrelAudioID
    int32_t code = -1;            // nOstrelCode
    int32_t set = -1;             // nOstrelSet
};

class ToviFilterDBWriter {
public:
    ToviFilterDBWriter() = default;
    ToviFilterDBWriter(const ToviFilterDBWriter&) = delete;
    ToviFilterDBWriter& operator=(const ToviFilterDBWriter&) = delete;
    virtual ~ToviFilterDBWriter() = default;

    // Keeps a database that has the table; replaces a database without it; refuses a file that is
    // not a database.
    bool Open(const std::string& path);
    // Applied at Open: while the host holds the database, statements wait as long as `may_wait`
    // says (the add-on: until the stop notice, the host's going away or the end of the run) instead
    // of giving up after the busy time-out, which then only reports the wait.
    void SetWaitWhile(std::function<bool()> may_wait);
    bool DeleteRows(const std::string& file_key);
    bool InsertRow(const FilterRow& row);
    // The rows of one file in one transaction: the host never sees the file without its verdicts,
    // and a failure leaves the old rows.
    bool ReplaceRows(const std::string& file_key, const std::vector<FilterRow>& rows);

private:
    friend void Ostrel::testing::SetBusyTimeout(ToviFilterDBWriter& writer, int ms);

    std::string path_;
    CppSQLite3DB db_;
};

#endif
