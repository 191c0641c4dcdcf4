// tovi-host as a user meets it: a mistyped path costs no file, a failed start says why, and
// printing after a refused run makes no filter database.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tests/addon/addon_test_util.h"
#include "tests/addon/host_run.h"

namespace {

using addontest::HostResult;
using addontest::HostRun;

// Korean for a wrong number of parameters to start the ToviFilter program. The space before the
// newline is part of the text compared.
const char kWrongCount[] = "ToviFilter 프로그램을 시작하기 위한 파라미터 값의 수가 틀립니다. \n";

// Any stat failure counts as absent, and a link is judged by its target.
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(HostToolTest, OnlyAnEarlierShareDatabaseOrAnEmptyFileIsReplaced) {
    HostRun run;
    addontest::WriteFile(run.dir().File("notes.txt"), "a user's notes\n");
    mkdir(run.dir().File("folder").c_str(), 0700);
    // notes.txt is also the file being shared here, so a careless run would destroy the user's own
    // data.
    for (const char* target : {"notes.txt", "folder"}) {
        HostResult r = run.Run({"--share-db", target, "notes.txt"});
        EXPECT_EQ(r.exit_code, 2) << target;
        EXPECT_EQ(r.err,
                  std::string("tovi-host: ") + target + ": exists and is not an SQLite database; not replaced\n");
    }
    EXPECT_EQ(addontest::ReadFile(run.dir().File("notes.txt")), "a user's notes\n");

    addontest::WriteFile(run.dir().File("empty.db"), "");
    for (int i = 0; i < 2; ++i) {  // the second run replaces the first one's database
        HostResult r = run.Run({"--share-db", "empty.db", "notes.txt"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    // A single K1 row after two runs shows that the second database replaced the first instead of
    // adding to it.
    EXPECT_EQ(addontest::Sqlite(run.dir().File("empty.db"), "SELECT szFileKey, szFileName FROM tblShareFile;"),
              "K1|notes.txt\n");
}

TEST(HostToolTest, PrintAfterARefusedRunKeepsTheAddonsExitCodeAndMakesNoDatabase) {
    HostRun run;
    // The add-on is started without its arguments and refuses with 1. That code comes through even
    // though the print step then fails too, and both messages appear in order.
    HostResult r = run.Run({"--no-args", "--print"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, std::string(kWrongCount) + "tovi-host: no filter database ./user.FilterDB.DB\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(Exists(run.dir().File("user.FilterDB.DB")));
}

TEST(HostToolTest, AnAddonThatCannotStartIsNamedWithTheReason) {
    HostRun run;
    addontest::WriteFile(run.dir().File("plain.txt"), "not a program");
    // The three cases are a path that does not exist, a folder, and a file written without execute
    // permission.
    struct {
        const char* addon;
        const char* reason;
    } cases[] = {
        {"missing", "No such file or directory"},
        {".", "not an executable file"},
        {"plain.txt", "not an executable file"},
    };
    for (const auto& c : cases) {
        HostResult r = run.Run({"--addon", c.addon});
        // Exit code 2 is tovi-host's own failure, distinct from the 1 that a refusing add-on
        // returns.
        EXPECT_EQ(r.exit_code, 2) << c.addon;
        EXPECT_EQ(r.err, std::string("tovi-host: cannot start ") + c.addon + ": " + c.reason + "\n");
    }
}

}  // namespace
