// Small helpers of the add-on's tests: scratch folders and SQL through the sqlite3 program, as
// the host would read and write.
#ifndef OSTREL_TESTS_ADDON_ADDON_TEST_UTIL_H
#define OSTREL_TESTS_ADDON_ADDON_TEST_UTIL_H

#include <string>

#include "tests/support/file_text.h"

namespace addontest {

// A fresh, empty folder under /tmp (short, so that socket paths fit); removed by the destructor.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
using support::ReadFile;
// Runs SQL on a database with the sqlite3 command-line tool; its output ("|" between columns).
std::string Sqlite(const std::string& db, const std::string& sql);
// Single-quoted for the shell.
std::string Quote(const std::string& s);

}  // namespace addontest

#endif
