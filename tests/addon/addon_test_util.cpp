/*
 * Makes and removes scratch folders, writes test files and runs SQL through the sqlite3 program.
 * Folder removal and SQL both go through a shell, so each path and statement passes through Quote
 * first.
 */
#include "tests/addon/addon_test_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>

#include "tests/support/fixture_dir.h"

namespace addontest {

ScratchDir::ScratchDir() {
    char name[] = "/tmp/tovi-test-XXXXXX";
    if (mkdtemp(name) == nullptr) ADD_FAILURE() << "mkdtemp";
    path_ = name;
}

ScratchDir::~ScratchDir() { support::RunShell("rm -rf " + Quote(path_)); }

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
        // quote and reopens: a'b becomes 'a'\''b'.
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

std::string Sqlite(const std::string& db, const std::string& sql) {
    // Error texts join the output, so a failed statement shows up in the caller's comparison.
    std::string command = "sqlite3 -batch " + Quote(db) + " " + Quote(sql) + " 2>&1";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return "popen failed";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

}  // namespace addontest
