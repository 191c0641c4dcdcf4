// ToviFiltering recovering from what a user's set-up does now and then: a matching server that
// stops and comes back, a host that holds a database, a runtime folder that is not private.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "addon/tovi_ostrel_filter.h"
#include "tests/addon/addon_test_util.h"
#include "tests/addon/host_run.h"
#include "tests/support/media_fixture.h"
#include "tests/support/scripted_server.h"

namespace {

using addontest::HostResult;
using addontest::HostRun;
using addontest::Sqlite;
using support::Script;
using support::ScriptedServer;

const char kCheckFailed[] = "[Error] CFilter:RequestFilter() Request Filter API Failed !!\n";
const char kTable[] =
    "CREATE TABLE tblOstrelFilter(idx INTEGER PRIMARY KEY AUTOINCREMENT, szToviHashKey TEXT, nOstrelID INTEGER, "
    "szOstrelHashkey TEXT, szOstrelAudioID TEXT, nOstrelCode INTEGER, nOstrelSet INTEGER );";

// The server's side of one file's check: its key registered, its hashes matched.
Script& ServeFiles(Script& s, int files) {
    for (int i = 0; i < files; ++i) s.ReadRequest().Respond(0).ReadRequest().Respond(210, "1234\t2");
    return s;
}

std::string Site(int port) {
    return "ospid=0;console_level=OFF;file_level=OFF;apitype=1;video_ip=127.0.0.1;video_port=" + std::to_string(port);
}

// Copies of a short clip, each large enough to be asked about: K1 ... Kn.
std::vector<std::string> Clips(const HostRun& run, int n) {
    std::string bytes = addontest::ReadFile(support::Mp4Clip(2));
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) {
        names.push_back("clip" + std::to_string(i) + ".mp4");
        addontest::WriteFile(run.dir().File(names.back()), bytes);
    }
    return names;
}

bool Contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Each key has a row or a "not checked" line, never both, never neither.
void ExpectEveryFileAccountedFor(const HostResult& r, int files) {
    for (int i = 1; i <= files; ++i) {
        std::string key = "K" + std::to_string(i);
        bool row = Contains(r.out, "|" + key + "|1234|");
        bool line = Contains(r.err, "Not checked: key " + key + " ");
        EXPECT_NE(row, line) << key << "\n" << r.err;
    }
}

template <typename Ready>
bool WaitUntil(Ready ready, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(AddonRecoveryTest, ServerStoppedAndRestartedMidRunLosesNoVerdict) {
    const int kFiles = 12;
    auto server = std::make_unique<ScriptedServer>();
    const int port = server->port();
    Script first = Script().Greet().ReadHandshake();
    server->Add(ServeFiles(first, kFiles));
    HostRun run;
    run.SetSite(Site(port));
    std::vector<std::string> args = Clips(run, kFiles);
    args.push_back("--print");
    HostResult r;
    std::thread host([&] { r = run.Run(args); });
    // Three files done, the fourth on its way: the server stops, and is back a little later.
    bool reached = WaitUntil([&] { return server->Requests(0).size() >= 7; }, 60000);
    server.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server = std::make_unique<ScriptedServer>(port);
    Script again = Script().Greet().ReadHandshake();
    server->Add(ServeFiles(again, kFiles));
    host.join();
    ASSERT_TRUE(reached) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "[ToviFiltering]\t\tServer link lost (-300); reconnecting\n")) << r.err;
    EXPECT_TRUE(Contains(r.err, "[ToviFiltering]\t\tServer link restored\n")) << r.err;
    EXPECT_FALSE(Contains(r.err, kCheckFailed)) << r.err;
    ExpectEveryFileAccountedFor(r, kFiles);
    for (int i = 1; i <= kFiles; ++i) EXPECT_TRUE(Contains(r.out, "|K" + std::to_string(i) + "|1234|")) << i;
    EXPECT_EQ(server->Connections(), 1);  // the server that came back
}

// The server drops the link on every check of the first file: after its retries the file is named
// and the run goes on with the next, which gets its verdict; the exit code tells.
TEST(AddonRecoveryTest, FileThatStillCannotBeCheckedIsNamedAndTheRunGoesOn) {
    ScriptedServer server;
    for (int i = 0; i <= kLinkRetries; ++i) server.Add(Script().Greet().ReadHandshake().ReadRequest().Close());
    Script good = Script().Greet().ReadHandshake();
    server.Add(ServeFiles(good, 1));
    HostRun run;
    run.SetSite(Site(server.port()));
    std::vector<std::string> args = Clips(run, 2);
    args.push_back("--print");
    HostResult r = run.Run(args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_TRUE(Contains(r.err, std::string(kCheckFailed) + "[Error ToviFiltering]\t\tNot checked: key K1 (-300)\n"))
        << r.err;
    ExpectEveryFileAccountedFor(r, 2);
    EXPECT_TRUE(Contains(r.out, "|K2|1234|")) << r.out;
    EXPECT_EQ(server.Connections(), kLinkRetries + 2);
}

// Retrying never keeps the add-on from its stop notice or from the host's going away.
TEST(AddonRecoveryTest, StopNoticeAndHostGoingAwayEndTheRetries) {
    for (const char* action : {"--stop", "--vanish"}) {
        ScriptedServer server;
        server.Add(Script().Greet().ReadHandshake().ReadRequest().Close());
        HostRun run;
        run.SetSite(Site(server.port()));
        std::vector<std::string> args = Clips(run, 1);
        args.insert(args.end(), {action, "1500", "--print"});
        HostResult r = run.Run(args);
        EXPECT_EQ(r.exit_code, 0) << action << "\n" << r.err;
        EXPECT_FALSE(Contains(r.err, "Not checked")) << action << "\n" << r.err;  // stopped, not given up
        EXPECT_LT(server.Connections(), kLinkRetries + 1) << action;
        EXPECT_EQ(r.out, "");
    }
}

// The host holds the filter database from before the start: exclusively (the start-up waits for
// it), or for writing only (the verdict waits). Either way the verdict is written once it lets go.
TEST(AddonRecoveryTest, DatabaseHeldByTheHostIsWaitedFor) {
    for (const char* lock : {"BEGIN EXCLUSIVE", "BEGIN IMMEDIATE"}) {
        ScriptedServer server;
        Script s = Script().Greet().ReadHandshake();
        server.Add(ServeFiles(s, 1));
        HostRun run;
        run.SetSite(Site(server.port()));
        std::string db = run.dir().File("user.FilterDB.DB");
        Sqlite(db, kTable);
        sqlite3* host_db = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &host_db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(host_db, lock, nullptr, nullptr, nullptr), SQLITE_OK);
        std::vector<std::string> args = Clips(run, 1);
        args.push_back("--print");
        HostResult r;
        std::thread host([&] { r = run.Run(args); });
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        sqlite3_exec(host_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(host_db);
        host.join();
        EXPECT_EQ(r.exit_code, 0) << lock << "\n" << r.err;
        EXPECT_TRUE(Contains(r.out, "1|K1|1234|")) << lock << "\n" << r.out << r.err;
    }
}

// A stop during the start-up's wait for the database ends it; refused, nothing written.
TEST(AddonRecoveryTest, StopNoticeEndsTheStartUpWaitForTheDatabase) {
    HostRun run;
    std::string db = run.dir().File("user.FilterDB.DB");
    Sqlite(db, kTable);
    sqlite3* host_db = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &host_db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(host_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    addontest::WriteFile(run.dir().File("clip.avi"), std::string(64, 'v'));
    HostResult r = run.Run({"clip.avi", "--stop", "500"});
    sqlite3_exec(host_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(host_db);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err,
              "[ToviFiltering]\t\tStart-up given up while waiting for a database (stop notice or host gone)\n"
              "[Error ToviFiltering]\t\tToviFilterDBWriter\n");
    EXPECT_EQ(Sqlite(db, "SELECT count(*) FROM tblOstrelFilter;"), "0\n");
}

// A runtime folder that others may enter is refused before anything else, naming it and the way out.
TEST(AddonRecoveryTest, RuntimeFolderThatIsNotPrivateIsRefused) {
    HostRun run;
    std::string open_dir = run.dir().File("open");
    ASSERT_EQ(mkdir(open_dir.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open_dir.c_str(), 0755), 0);
    std::string command = "cd " + addontest::Quote(run.dir().path()) +
                          " && env TOVI_RUNTIME_DIR=" + addontest::Quote(open_dir) + " " +
                          addontest::Quote(OSTREL_BIN_DIR "/ToviFiltering") + " ShareDB.db user 2>" +
                          addontest::Quote(run.dir().File("err")) + " </dev/null >/dev/null";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(addontest::ReadFile(run.dir().File("err")),
              "[Error ToviFiltering]\t\truntime folder " + open_dir +
                  " has mode 0755, not 0700; set TOVI_RUNTIME_DIR to a folder of your own with mode 0700\n");
}

}  // namespace
