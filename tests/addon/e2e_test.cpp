// ToviFiltering end to end: tovi-host plays the host, the scripted server the matching server,
// the real Taskbay or the scripted stand-in the executor.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

#include "tests/addon/addon_test_util.h"
#include "tests/addon/host_run.h"
#include "tests/support/media_fixture.h"
#include "ostrelapi.h"
#include "platform/lock_file.h"
#include "tests/support/scripted_server.h"

namespace {

using addontest::HostResult;
using addontest::HostRun;
using addontest::Sqlite;

const char kHostMissing[] = "ToviFilter 프로그램을 시작하기 위해서는 Tovi가 실행 되어야 합니다. \n";
const char kWrongCount[] = "ToviFilter 프로그램을 시작하기 위한 파라미터 값의 수가 틀립니다. \n";
const char kAlreadyRunning[] = "이미 ToviFiltering 프로그램이 작동 중입니다.\n";
const char kFilterEnd[] = "------------------------ Filter End ---------------- \n";
const char kCheckFailed[] = "[Error] CFilter:RequestFilter() Request Filter API Failed !!\n";

std::string Rows(const std::string& db) {
    return Sqlite(db,
                  "SELECT idx, szToviHashKey, nOstrelID, szOstrelHashkey, szOstrelAudioID, nOstrelCode, nOstrelSet "
                  "FROM tblOstrelFilter ORDER BY idx;");
}

std::string UnitedHash(const std::string& path) {
    char hex[33] = {};
    uint64_t size = 0;
    EXPECT_EQ(OstrelAPIGetUnitedHash(path.c_str(), hex, &size), 0);
    return hex;
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(AddonEndToEndTest, RefusalsGiveTheirTextAndExitCodeOne) {
    HostRun run;
    addontest::WriteFile(run.dir().File("a.txt"), "text");
    struct {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"--no-presence", "a.txt"}, kHostMissing},
        {{"--no-args"}, kWrongCount},
        {{"--arg", "ShareDB.db"}, kWrongCount},
        {{"--arg", "ShareDB.db", "--arg", "user", "--arg", "extra"}, kWrongCount},
        {{"--arg", "missing.db", "--arg", "user"}, "[Error ToviFiltering]\t\tToviShredDBReader\n"},
    };
    for (const auto& c : cases) {
        HostResult r = run.Run(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args[0];
        EXPECT_EQ(r.err, c.text) << c.args[0];
    }
    // The host test comes first, before the arguments are even counted.
    HostResult r = run.Run({"--no-presence", "--no-args"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, kHostMissing);

    run.SetConfigPath(run.dir().File("none.conf"));
    r = run.Run({"a.txt"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "[Error ToviFiltering]\t\tSettings: cannot read " + run.dir().File("none.conf") + "\n");
    addontest::WriteFile(run.dir().File("bad.conf"), "site=apitype=0\nstop_notice=short\n");
    run.SetConfigPath(run.dir().File("bad.conf"));
    r = run.Run({"a.txt"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "[Error ToviFiltering]\t\tSettings: " + run.dir().File("bad.conf") +
                         ": stop_notice must be exactly 19 printable ASCII characters\n");
}

// Without an executor every file would come back unchecked: the add-on refuses to start.
TEST(AddonEndToEndTest, NoExecutorIsASettingsRefusal) {
    HostRun run;
    const std::string missing = run.dir().File("no_such_taskbay");
    for (const std::string& executor : {missing, run.dir().path()}) {
        run.SetExecutor(executor);
        HostResult r = run.Run({"--arg", "missing.db", "--arg", "user"});
        EXPECT_EQ(r.exit_code, 1) << executor;
        EXPECT_EQ(r.err, "[Error ToviFiltering]\t\tSettings: no job executor: " + executor +
                             " cannot be run (OSTREL_TASKBAY)\n");
    }
}

TEST(AddonEndToEndTest, SecondInstanceIsRefusedBeforeAnythingIsRead) {
    HostRun run;
    std::unique_ptr<platform::LockFile> first;
    ASSERT_EQ(platform::LockFile::TryExclusive(
                  run.RuntimeDir() + "/TOVIFILTERING-{153343A-13A0-1cd4-CE23-1A31RA312C18}.lock", &first),
              platform::LockFile::kLocked);
    HostResult r = run.Run({"--arg", "missing.db", "--arg", "user"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, kAlreadyRunning);
}

TEST(AddonEndToEndTest, FailedConnectionAndUnusableFilterDatabaseStopTheStart) {
    HostRun run;
    addontest::WriteFile(run.dir().File("a.txt"), "text");
    // Port 1 on the loopback: nobody listens.
    run.SetSite("ospid=0;console_level=OFF;file_level=OFF;apitype=1;video_ip=127.0.0.1;video_port=1");
    HostResult r = run.Run({"a.txt"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("[Error] CToviOstrelFilter:ConnectAPI() Connect Failed !!\n"
                         "[Error ToviFiltering]\t\tToviFiltering Fildering Start\n"),
              std::string::npos)
        << r.err;

    run.SetSite("ospid=0;console_level=OFF;file_level=OFF;apitype=0");
    std::string junk(8192, 'j');
    addontest::WriteFile(run.dir().File("user.FilterDB.DB"), junk);
    r = run.Run({"a.txt"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "[Error ToviFiltering]\t\tToviFilterDBWriter\n");
    EXPECT_EQ(addontest::ReadFile(run.dir().File("user.FilterDB.DB")), junk);
}

TEST(AddonEndToEndTest, EmptyListEndsAtOnceAndKeepsEarlierRows) {
    HostRun run;
    std::string db = run.dir().File("user.FilterDB.DB");
    Sqlite(db,
           "CREATE TABLE tblOstrelFilter(idx INTEGER PRIMARY KEY AUTOINCREMENT, szToviHashKey TEXT, nOstrelID "
           "INTEGER, szOstrelHashkey TEXT, szOstrelAudioID TEXT, nOstrelCode INTEGER, nOstrelSet INTEGER );"
           "INSERT INTO tblOstrelFilter VALUES(NULL,'OLD',-1,'h','',3,-1);");
    HostResult r = run.Run({"--print"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, kFilterEnd);
    EXPECT_EQ(r.out, "1|OLD|-1|h||3|-1\n");

    // A database without the table is replaced by one that has only the table.
    std::string other = run.dir().File("other.FilterDB.DB");
    Sqlite(other, "CREATE TABLE unrelated(a);");
    r = run.Run({"--name", "other"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(Sqlite(other, "SELECT name FROM sqlite_master ORDER BY name;"), "sqlite_sequence\ntblOstrelFilter\n");
}

// Small files (below 10240 bytes) get verdict 5 without any server, so the classification and
// the rows show without a matching server.
TEST(AddonEndToEndTest, EitherClassificationSubmitsAndSkippedEntriesLeaveNoRow) {
    HostRun run;
    run.SetStandIn("GetArchiveEntryCount value 0\n");
    const auto& d = run.dir();
    addontest::WriteFile(d.File("garbage.avi"), std::string(64, 'g'));  // extension only
    addontest::WriteFile(d.File("pack.mp3"),
                         std::string("\x00\x00\x01\xBA", 4) + std::string(60, 0));  // signature only
    addontest::WriteFile(d.File("song.mp3"), "ID3\x03" + std::string(60, 0));
    addontest::WriteFile(d.File("notes.txt"), std::string(64, 't'));
    addontest::WriteFile(d.File("quoted.mkv"), std::string(64, 'q'));
    std::string folder = d.path() + "/";
    HostResult r = run.Run({"garbage.avi", "pack.mp3",   "song.mp3", "notes.txt",  "--entry", "it's \"K\"",
                            folder,        "quoted.mkv", "--entry",  "",           folder,    "quoted.mkv",  // no key
                            "--entry",     "KN",         folder,     "",                                     // no name
                            "--entry",     "KF",         "",         "quoted.mkv",  // no folder
                            "--print"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, kFilterEnd);
    std::string g = UnitedHash(d.File("garbage.avi")), p = UnitedHash(d.File("pack.mp3")),
                q = UnitedHash(d.File("quoted.mkv"));
    std::string expected = "1|K1|-1|" + g + "||5|-1\n2|K2|-1|" + p + "||5|-1\n3|it's \"K\"|-1|" + q + "||5|-1\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(Rows(d.File("user.FilterDB.DB")), expected);  // as the host reads it
}

// The second entry's check waits in the matching server; the run goes on to the third only
// after it, so the row is written before the end of the list shuts the run down.
TEST(AddonEndToEndTest, OnlyTheVideoEntryIsCheckedAndTheWalkWaitsForIt) {
    support::ScriptedServer server;
    server.Add(support::Script().Greet().ReadHandshake().ReadRequest().Respond(0).ReadRequest().Pause(300).Respond(
        210, "1234\t2"));
    HostRun run;
    run.SetSite("ospid=0;console_level=OFF;file_level=OFF;apitype=1;video_ip=127.0.0.1;video_port=" +
                std::to_string(server.port()));
    const auto& d = run.dir();
    addontest::WriteFile(d.File("first.txt"), std::string(20000, 'a'));
    std::string clip = support::Mp4Clip(2);
    addontest::WriteFile(d.File("clip.mp4"), addontest::ReadFile(clip));
    addontest::WriteFile(d.File("third.txt"), std::string(20000, 'c'));
    HostResult r = run.Run({"first.txt", "clip.mp4", "third.txt", "--print"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Occurrences(r.err, kFilterEnd), 1u) << r.err;
    EXPECT_EQ(r.out, "1|K2|1234|" + UnitedHash(clip) + "||1|2\n");
    ASSERT_EQ(server.Requests(0).size(), 2u);
    EXPECT_EQ(server.Requests(0)[0].command, 4);  // the key is registered with the file's name
    EXPECT_NE(server.Requests(0)[0].payload.find("K2"), std::string::npos);
    EXPECT_NE(server.Requests(0)[0].payload.find("clip.mp4"), std::string::npos);
    EXPECT_EQ(server.Requests(0)[1].command, 2);  // then the file's hashes are checked
    EXPECT_NE(server.Requests(0)[1].payload.find("K2"), std::string::npos);
    EXPECT_TRUE(server.Errors().empty());
}

class StopDuringCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        addontest::WriteFile(run_.dir().File("clip.avi"), std::string(64, 'v'));
        addontest::WriteFile(run_.dir().File("later.avi"), std::string(64, 'w'));
    }
    HostRun run_;
};

TEST_F(StopDuringCheckTest, StopNoticeEndsTheRunningCheckAndWritesNothing) {
    run_.SetStandIn("GetArchiveEntryCount hang\n");
    HostResult r = run_.Run({"clip.avi", "later.avi", "--when-file", run_.StandInLog(), "--stop", "0", "--print"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, kCheckFailed);  // stopped in the library; the later file never enters it
    EXPECT_EQ(r.out, "");
}

TEST_F(StopDuringCheckTest, HostVanishingEndsTheRunningCheck) {
    run_.SetStandIn("GetArchiveEntryCount hang\n");
    HostResult r = run_.Run({"clip.avi", "later.avi", "--when-file", run_.StandInLog(), "--vanish", "0", "--print"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, kCheckFailed);
    EXPECT_EQ(r.out, "");
}

TEST_F(StopDuringCheckTest, NoticeWithALineFeedIsIgnored) {
    run_.SetStandIn("GetArchiveEntryCount delay 600 value 0\n");
    HostResult r = run_.Run({"clip.avi", "--when-file", run_.StandInLog(), "--send", "0",
                             std::string(HostRun::kNotice) + "\\n", "--print"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, kFilterEnd);  // the list ran to its end
    EXPECT_EQ(r.out, "1|K1|-1|" + UnitedHash(run_.dir().File("clip.avi")) + "||5|-1\n");
}

// The host holds the filter database's write lock throughout: the verdict's wait for it ends with
// the stop notice, the file is named as having no verdict, and the shutdown is the usual one.
TEST_F(StopDuringCheckTest, StopEndsTheWaitForAHeldDatabaseAndNamesTheVerdictNotWritten) {
    run_.SetStandIn("GetArchiveEntryCount value 0\n");
    std::string db = run_.dir().File("user.FilterDB.DB");
    Sqlite(db,
           "CREATE TABLE tblOstrelFilter(idx INTEGER PRIMARY KEY AUTOINCREMENT, szToviHashKey TEXT, nOstrelID "
           "INTEGER, szOstrelHashkey TEXT, szOstrelAudioID TEXT, nOstrelCode INTEGER, nOstrelSet INTEGER );");
    sqlite3* host = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &host), SQLITE_OK);
    // A reserved lock: the add-on still reads the table at its start, but cannot write.
    ASSERT_EQ(sqlite3_exec(host, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    HostResult r = run_.Run({"clip.avi", "--when-file", run_.StandInLog(), "--stop", "1200"});
    sqlite3_exec(host, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(host);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.err, "[Error ToviFiltering]\t\tVerdict not written: key K1\n");
    EXPECT_EQ(Rows(db), "");
}

// A reconnect that the server never answers (no greeting) holds the filter thread in the library
// past the shutdown's wait: the shutdown then releases nothing it may use and ends the process.
TEST_F(StopDuringCheckTest, ThreadThatCannotBeStoppedEndsTheProcessWithoutReleasingAnything) {
    support::ScriptedServer server;
    server.Add(support::Script().Greet().ReadHandshake().ReadRequest().Close());
    server.Add(support::Script().Stall());
    std::string clip = support::Mp4Clip(2);
    addontest::WriteFile(run_.dir().File("clip.mp4"), addontest::ReadFile(clip));
    run_.SetSite("ospid=0;console_level=OFF;file_level=OFF;apitype=1;video_ip=127.0.0.1;video_port=" +
                 std::to_string(server.port()));
    HostResult r = run_.Run({"clip.mp4", "--stop", "2500"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("WARNING: [CEventChecker] Possible Deadlock detected!"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("DeleteAPI"), std::string::npos);
    EXPECT_EQ(r.out, "");
}

}  // namespace
