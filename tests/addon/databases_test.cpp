/*
 * Tests the add-on's two database classes against real SQLite files: the reader that loads the
 * host's share table into a list, and the writer that keeps the filter table. The sqlite3 program
 * plays the host, preparing tables beforehand and reading results afterwards, so what is compared
 * is what another process would see. HostHold adds a host that keeps its database locked, which
 * exercises the busy time-out and the SetWaitWhile callback that decides whether waiting goes on.
 * A callback has to be set before the Open or Read it is meant to govern.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "addon/filter_db_writer.h"
#include "addon/share_db_reader.h"
#include "tests/addon/addon_test_util.h"
#include "platform/debug_output.h"

namespace {

using addontest::ScratchDir;
using addontest::Sqlite;

const char kShareTable[] =
    "CREATE TABLE tblShareFile(nIdx INTEGER PRIMARY KEY, szFileKey TEXT, szFilePath TEXT, szFileName TEXT, "
    "szFileKeyMD5 TEXT, nSize INTEGER);";

TEST(ShareDBReaderTest, ReadsTheFourColumnsByNameInRowOrder) {
    ScratchDir dir;
    std::string db = dir.File("ShareDB.db");
    // The doubled quote is SQL's escape, so the stored key is K'2. The table's other two columns,
    // nIdx and nSize, have no field checked here.
    Sqlite(db, std::string(kShareTable) +
                   "INSERT INTO tblShareFile VALUES(1,'K1','/s/','a.avi','m1',10);"
                   "INSERT INTO tblShareFile VALUES(2,'K''2','/s/',NULL,NULL,20);");
    ToviShredDBReader reader;
    ASSERT_TRUE(reader.Read(db));
    ASSERT_EQ(reader.Count(), 2u);
    ShareFileEntry e = reader.EntryAt(0);
    EXPECT_EQ(e.file_key, "K1");
    EXPECT_EQ(e.file_path, "/s/");
    EXPECT_EQ(e.file_name, "a.avi");
    EXPECT_EQ(e.key_md5, "m1");
    e = reader.EntryAt(1);
    EXPECT_EQ(e.file_key, "K'2");
    EXPECT_EQ(e.file_name, "");  // NULL reads as empty
    e = reader.EntryAt(2);       // past the end
    EXPECT_TRUE(e.file_key.empty() && e.file_path.empty() && e.file_name.empty() && e.key_md5.empty());
}

// The host's rows are outside bytes: other types than text, a zero byte inside a value and a very
// long text are read as texts, never past their ends.
TEST(ShareDBReaderTest, ValuesOfAnyTypeAndSizeReadAsTexts) {
    ScratchDir dir;
    std::string db = dir.File("ShareDB.db");
    // The columns' TEXT affinity turns 7 and 3.5 into text on insert, but blobs stay blobs.
    // x'4b33007a7a' is K, 3, a zero byte, z, z, so the name reads as "K3".
    Sqlite(db, std::string(kShareTable) +
                   "INSERT INTO tblShareFile VALUES(1, 7, 3.5, x'4b33007a7a', x'', NULL);"
                   "INSERT INTO tblShareFile VALUES(2, 'K', '/s/', printf('%.*c', 1000000, 'n') || '.avi', 'm', 0);");
    ToviShredDBReader reader;
    ASSERT_TRUE(reader.Read(db));
    ASSERT_EQ(reader.Count(), 2u);
    ShareFileEntry e = reader.EntryAt(0);
    EXPECT_EQ(e.file_key, "7");
    EXPECT_EQ(e.file_path, "3.5");
    EXPECT_EQ(e.file_name, "K3");  // up to the zero byte
    EXPECT_EQ(e.key_md5, "");
    e = reader.EntryAt(1);
    EXPECT_EQ(e.file_name, std::string(1000000, 'n') + ".avi");
}

TEST(ShareDBReaderTest, EmptyTableIsAnEmptyListAndFaultsAreFalse) {
    ScratchDir dir;
    std::string db = dir.File("ShareDB.db");
    Sqlite(db, kShareTable);
    ToviShredDBReader empty;
    EXPECT_TRUE(empty.Read(db));
    EXPECT_EQ(empty.Count(), 0u);

    ToviShredDBReader missing;
    EXPECT_FALSE(missing.Read(dir.File("none.db")));
    // SQLite's plain open call creates a missing file on first use, so a mistyped path could
    // otherwise leave an empty database behind.
    EXPECT_NE(access(dir.File("none.db").c_str(), F_OK), 0);  // nothing created

    std::string other = dir.File("other.db");
    Sqlite(other, "CREATE TABLE x(a);");
    ToviShredDBReader no_table;
    EXPECT_FALSE(no_table.Read(other));

    // A table without one of the four columns fails at its first row; an empty one never looks.
    std::string lacking = dir.File("lacking.db");
    Sqlite(lacking,
           "CREATE TABLE tblShareFile(szFileKey, szFilePath, szFileName);"
           "INSERT INTO tblShareFile VALUES('k','/p/','n');");
    ToviShredDBReader short_table;
    EXPECT_FALSE(short_table.Read(lacking));
    EXPECT_EQ(short_table.Count(), 0u);

    std::string junk = dir.File("junk.db");
    // The file is long enough to hold a database header, but its bytes are not one.
    addontest::WriteFile(junk, std::string(4096, 'j'));
    ToviShredDBReader not_db;
    EXPECT_FALSE(not_db.Read(junk));
}

// The whole filter table as text, one line a row with "|" between columns. NULL and an empty text
// both print as nothing, so this cannot tell them apart.
std::string Rows(const std::string& db) {
    return Sqlite(db,
                  "SELECT idx, szToviHashKey, nOstrelID, szOstrelHashkey, szOstrelAudioID, nOstrelCode, nOstrelSet "
                  "FROM tblOstrelFilter ORDER BY idx;");
}

TEST(FilterDBWriterTest, CreatesTheTableWithTheExactStatement) {
    ScratchDir dir;
    std::string db = dir.File("user.FilterDB.DB");
    {
        // The inner block ends the writer's life before the sqlite3 program looks at the file.
        ToviFilterDBWriter writer;
        ASSERT_TRUE(writer.Open(db));
    }
    // sqlite_master keeps the statement's text, so even the space before the closing parenthesis
    // has to match.
    EXPECT_EQ(Sqlite(db, "SELECT sql FROM sqlite_master WHERE name='tblOstrelFilter';"),
              "CREATE TABLE tblOstrelFilter(idx INTEGER PRIMARY KEY AUTOINCREMENT, szToviHashKey TEXT, nOstrelID "
              "INTEGER, szOstrelHashkey TEXT, szOstrelAudioID TEXT, nOstrelCode INTEGER, nOstrelSet INTEGER )\n");
}

TEST(FilterDBWriterTest, KeepsAnExistingTableReplacesADatabaseWithoutItRefusesOtherFiles) {
    ScratchDir dir;
    std::string db = dir.File("user.FilterDB.DB");
    {
        ToviFilterDBWriter writer;
        ASSERT_TRUE(writer.Open(db));
        FilterRow row;
        row.file_key = "OLD";
        row.code = 3;
        ASSERT_TRUE(writer.InsertRow(row));
    }
    {
        ToviFilterDBWriter again;
        ASSERT_TRUE(again.Open(db));
    }
    // The row survived the second Open. Fields the test left alone show the FilterRow defaults: -1
    // for the content id and the set, empty for the hash and audio id.
    EXPECT_EQ(Rows(db), "1|OLD|-1|||3|-1\n");

    std::string plain = dir.File("plain.FilterDB.DB");
    Sqlite(plain, "CREATE TABLE other(a); INSERT INTO other VALUES(1);");
    {
        ToviFilterDBWriter writer;
        ASSERT_TRUE(writer.Open(plain));
    }
    // The table named other is gone, so the database was replaced rather than extended. SQLite
    // itself adds sqlite_sequence for the AUTOINCREMENT column.
    EXPECT_EQ(Sqlite(plain, "SELECT name FROM sqlite_master ORDER BY name;"), "sqlite_sequence\ntblOstrelFilter\n");

    std::string junk = dir.File("junk.FilterDB.DB");
    std::string bytes(8192, 'x');
    addontest::WriteFile(junk, bytes);
    {
        ToviFilterDBWriter writer;
        EXPECT_FALSE(writer.Open(junk));
    }
    EXPECT_EQ(addontest::ReadFile(junk), bytes);  // left as it was
}

TEST(FilterDBWriterTest, ReplaceRowsBindsEveryValueAndIsAllOrNothing) {
    ScratchDir dir;
    std::string db = dir.File("user.FilterDB.DB");
    ToviFilterDBWriter writer;
    ASSERT_TRUE(writer.Open(db));
    // Quotes, a semicolon and a comment mark would break or change a statement built by joining
    // texts; bound as a value, the key comes back unchanged.
    const std::string key = "it's \"K\"; DROP TABLE tblOstrelFilter; --";
    FilterRow a;
    a.file_key = key;
    a.content_id = 1234;
    a.hash = "0123456789abcdef0123456789abcdef";
    a.code = 1;
    a.set = 2;
    FilterRow b = a;
    b.content_id = 0;
    b.content_id_text = "AUD'1";
    b.code = 2;
    b.set = 5;
    FilterRow other;
    other.file_key = "OTHER";
    other.code = 3;
    ASSERT_TRUE(writer.InsertRow(other));
    ASSERT_TRUE(writer.ReplaceRows(key, {a}));
    ASSERT_TRUE(writer.ReplaceRows(key, {a, b}));
    // The first insert takes idx 1 and the first replacement 2. The second replacement deletes 2
    // and adds 3 and 4, because AUTOINCREMENT does not hand out a used number again. The row of
    // the other key stays untouched.
    EXPECT_EQ(Rows(db),
              "1|OTHER|-1|||3|-1\n"
              "3|" +
                  key +
                  "|1234|0123456789abcdef0123456789abcdef||1|2\n"
                  "4|" +
                  key + "|0|0123456789abcdef0123456789abcdef|AUD'1|2|5\n");

    // A row that fails half-way (here a host's trigger refuses it) undoes the whole replacement.
    Sqlite(db,
           "CREATE TRIGGER refuse BEFORE INSERT ON tblOstrelFilter WHEN NEW.nOstrelCode = 99 "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    FilterRow bad = a;
    bad.code = 99;
    // The good row b goes in first and then bad is refused, so the rollback must take back b as
    // well as the deletion of the old rows. The idx values 1, 3 and 4 below prove both.
    EXPECT_FALSE(writer.ReplaceRows(key, {b, bad}));
    EXPECT_FALSE(writer.InsertRow(bad));
    EXPECT_EQ(Sqlite(db, "SELECT idx FROM tblOstrelFilter ORDER BY idx;"), "1\n3\n4\n");

    // While the host holds the database past the busy time-out, nothing passes for success.
    ToviFilterDBWriter blocked;
    // A short time-out keeps the three refused writes below quick. This writer has no SetWaitWhile
    // callback, so it gives up when the time-out ends.
    Ostrel::testing::SetBusyTimeout(blocked, 50);
    ASSERT_TRUE(blocked.Open(db));
    sqlite3* host = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &host), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(host, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(blocked.ReplaceRows(key, {other}));
    EXPECT_FALSE(blocked.DeleteRows(key));
    EXPECT_FALSE(blocked.InsertRow(other));
    sqlite3_exec(host, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(host);
    EXPECT_EQ(Sqlite(db, "SELECT idx FROM tblOstrelFilter ORDER BY idx;"), "1\n3\n4\n");
    // The same writer works again once the lock is gone, so its earlier failures left no
    // transaction open.
    EXPECT_TRUE(blocked.DeleteRows("OTHER"));
}

// The host holding its database: an exclusive lock taken before `hold` returns, given up after
// `ms` or when the object goes.
class HostHold {
public:
    HostHold(const std::string& db, int ms) {
        // The thread uses this local by reference, which holds because its last use is the store
        // that lets the constructor return. ok_ is written before that store, so ok() is already
        // settled for the caller.
        std::atomic<bool> taken{false};
        thread_ = std::thread([this, db, ms, &taken] {
            sqlite3* host = nullptr;
            sqlite3_open(db.c_str(), &host);
            ok_ = sqlite3_exec(host, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
            taken.store(true);
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            // Looking at done_ every 5 ms lets the destructor end a long hold early instead of
            // sleeping through all of ms.
            while (!done_.load() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            sqlite3_exec(host, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(host);
        });
        while (!taken.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~HostHold() {
        // Must come before join, or the destructor would wait for the rest of the hold, up to 30
        // seconds in these tests.
        done_.store(true);
        thread_.join();
    }
    bool ok() const { return ok_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<bool> ok_{false};
    std::thread thread_;
};

// Well past the (shortened) busy time-out the verdict is still written, the wait reported once;
// a wait that is no longer allowed gives up at once and nothing passes for success.
TEST(FilterDBWriterTest, HeldDatabaseIsWaitedForWhileAllowed) {
    ScratchDir dir;
    std::string db = dir.File("user.FilterDB.DB");
    // Atomic because the stop thread below changes it while the writer's callback reads it.
    std::atomic<bool> allowed{true};
    ToviFilterDBWriter writer;
    Ostrel::testing::SetBusyTimeout(writer, 50);
    writer.SetWaitWhile([&] { return allowed.load(); });
    std::string said;
    platform::DebugSink old = platform::testing::SetDebugSink([&](const std::string& t) { said += t; });
    {
        // 600 ms is about twelve time-outs of 50 ms, so Open succeeds only if it keeps trying
        // after the first one runs out.
        HostHold hold(db, 600);  // from before the start: Open waits too
        ASSERT_TRUE(hold.ok());
        ASSERT_TRUE(writer.Open(db));
    }
    FilterRow row;
    row.file_key = "K1";
    row.code = 3;
    {
        HostHold hold(db, 600);
        ASSERT_TRUE(hold.ok());
        EXPECT_TRUE(writer.ReplaceRows("K1", {row}));
    }
    EXPECT_EQ(Sqlite(db, "SELECT szToviHashKey, nOstrelCode FROM tblOstrelFilter;"), "K1|3\n");
    const std::string note =
        "[ToviFiltering]\t\tToviFilterDBWriter: the filter database is held by another program; waiting\n";
    // Two holds give two notes: one for each wait, not one for each time-out that passes within
    // it.
    EXPECT_EQ(said, note + note);

    {
        // This hold would outlast the test by far, so the false result below comes from the
        // callback's change after 200 ms and not from the lock being released.
        HostHold hold(db, 30000);
        ASSERT_TRUE(hold.ok());
        std::thread stop([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            allowed.store(false);
        });
        row.code = 5;
        EXPECT_FALSE(writer.ReplaceRows("K1", {row}));
        stop.join();
    }
    platform::testing::SetDebugSink(old);
    // The hold ended with its block, so the table can be read again. It still has code 3, not the
    // refused 5.
    EXPECT_EQ(Sqlite(db, "SELECT szToviHashKey, nOstrelCode FROM tblOstrelFilter;"), "K1|3\n");
}

TEST(ShareDBReaderTest, HeldShareDatabaseIsWaitedForWhileAllowed) {
    ScratchDir dir;
    std::string db = dir.File("ShareDB.db");
    Sqlite(db, std::string(kShareTable) + "INSERT INTO tblShareFile VALUES(1,'K1','/s/','a.avi','m1',10);");
    {
        HostHold hold(db, 400);
        ASSERT_TRUE(hold.ok());
        ToviShredDBReader reader;
        // With a callback that keeps allowing it, the read outlasts the 400 ms hold and then finds
        // the row.
        reader.SetWaitWhile([] { return true; });
        ASSERT_TRUE(reader.Read(db));
        EXPECT_EQ(reader.Count(), 1u);
    }
    HostHold hold(db, 30000);
    ASSERT_TRUE(hold.ok());
    ToviShredDBReader reader;
    // The callback refuses from the start, so Read fails although the lock would be released
    // later.
    reader.SetWaitWhile([] { return false; });  // a stop: no 60 s wait
    EXPECT_FALSE(reader.Read(db));
}

}  // namespace
