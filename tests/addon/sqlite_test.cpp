/*
 * Tests the C++ layer over SQLite: a connection, a query that owns its statement, and the
 * exception both throw. A query stands on its first row as soon as ExecQuery returns, and NextRow
 * moves it on until IsEof. Errors carry a text of the form NAME[code]: message, which the tests
 * compare through Thrown. Several tests end by closing the connection without an exception, as a
 * sign that no statement was left unreleased.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "addon/sqlite_db.h"
#include "addon/sqlite_exception.h"
#include "tests/addon/addon_test_util.h"

namespace {

using addontest::ScratchDir;

TEST(SqliteLayerTest, CodeNamesAndMessageFormat) {
    // The SQLite names stop at 25 apart from 100 and 101, so 26 is unknown here although SQLite
    // defines it. 1000 is the layer's own code, and the codes outside the table give
    // UNKNOWN_ERROR.
    struct {
        int code;
        const char* name;
    } cases[] = {{0, "SQLITE_OK"},        {5, "SQLITE_BUSY"},   {19, "SQLITE_CONSTRAINT"}, {25, "SQLITE_RANGE"},
                 {26, "UNKNOWN_ERROR"},   {100, "SQLITE_ROW"},  {101, "SQLITE_DONE"},      {1000, "CPPSQLITE_ERROR"},
                 {1001, "UNKNOWN_ERROR"}, {-1, "UNKNOWN_ERROR"}};
    for (const auto& c : cases) EXPECT_STREQ(CppSQLite3Exception::ErrorCodeName(c.code), c.name) << c.code;

    CppSQLite3Exception e(1000, "Database not open");
    EXPECT_STREQ(e.ErrorMessage(), "CPPSQLITE_ERROR[1000]: Database not open");
    CppSQLite3Exception copy = e;
    EXPECT_STREQ(copy.ErrorMessage(), e.ErrorMessage());
    // EXPECT_NE on two char pointers compares the addresses, where EXPECT_STREQ above compared the
    // text.
    EXPECT_NE(copy.ErrorMessage(), e.ErrorMessage());  // its own copy of the text
    // A null message is taken as an empty one, so the text ends after the colon and space.
    EXPECT_STREQ(CppSQLite3Exception(7, nullptr).ErrorMessage(), "SQLITE_NOMEM[7]: ");
}

// Runs `f` and gives the message it threw, or "" when it did not throw.
template <typename F>
std::string Thrown(F f) {
    try {
        f();
    } catch (const CppSQLite3Exception& e) {
        // The text is copied into the returned string before the exception object goes away. Other
        // exception types pass through and fail the test.
        return e.ErrorMessage();
    }
    return "";
}

TEST(SqliteLayerTest, ClosedConnectionAndQueryWithoutStatementThrow) {
    CppSQLite3DB db;
    const std::string not_open = "CPPSQLITE_ERROR[1000]: Database not open";
    EXPECT_EQ(Thrown([&] { db.ExecStatement("select 1"); }), not_open);
    EXPECT_EQ(Thrown([&] { db.ExecQuery("select 1"); }), not_open);
    EXPECT_EQ(Thrown([&] { db.TableExists("t"); }), not_open);
    CppSQLite3Query q;
    const std::string no_vm = "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer";
    EXPECT_EQ(Thrown([&] { q.IsEof(); }), no_vm);
    EXPECT_EQ(Thrown([&] { q.NextRow(); }), no_vm);
    EXPECT_EQ(Thrown([&] { q.FieldIndex("a"); }), no_vm);
    EXPECT_EQ(Thrown([&] { q.FieldText(0); }), no_vm);
    EXPECT_EQ(Thrown([&] { q.FieldCount(); }), no_vm);
    // Closing a connection that was not opened is allowed, unlike using it.
    EXPECT_NO_THROW(db.Close());
}

TEST(SqliteLayerTest, TablesQueriesFieldsAndScalars) {
    ScratchDir dir;
    CppSQLite3DB db;
    db.Open(dir.File("a.db"));
    EXPECT_FALSE(db.TableExists("t"));
    EXPECT_EQ(db.ExecStatement("create table t(Name TEXT, n INTEGER)"), 0);
    EXPECT_TRUE(db.TableExists("t"));

    // No row is present, but the column count and names are still available from the statement.
    CppSQLite3Query empty = db.ExecQuery("select * from t");
    EXPECT_TRUE(empty.IsEof());
    EXPECT_EQ(empty.FieldCount(), 2);
    EXPECT_EQ(empty.FieldIndex("n"), 1);
    // Column names are matched with their letter case: the column is Name, not name.
    EXPECT_EQ(Thrown([&] { empty.FieldIndex("name"); }), "CPPSQLITE_ERROR[1000]: Invalid field name requested");
    EXPECT_EQ(Thrown([&] { empty.FieldIndex(nullptr); }), "CPPSQLITE_ERROR[1000]: Invalid field name requested");
    EXPECT_EQ(Thrown([&] { empty.FieldText(2); }), "CPPSQLITE_ERROR[1000]: Invalid field index requested");
    EXPECT_EQ(Thrown([&] { empty.FieldText(-1); }), "CPPSQLITE_ERROR[1000]: Invalid field index requested");
    empty.Finalize();

    // A bound text reaches SQLite as it is, quotes and all.
    EXPECT_EQ(db.ExecStatement("insert into t values(?, ?)", {std::string("it's"), int32_t{-7}}), 0);
    EXPECT_EQ(db.ExecStatement("insert into t values(NULL, 12)"), 0);
    // Sorting by n puts -7 before 12, so the quoted text comes first and the row with the NULL
    // name second.
    CppSQLite3Query q = db.ExecQuery("select Name, n from t order by n");
    ASSERT_FALSE(q.IsEof());
    EXPECT_STREQ(q.FieldText(0), "it's");
    EXPECT_STREQ(q.FieldText(1), "-7");
    q.NextRow();
    // A NULL value comes back as a null pointer, not as an empty string, so callers must check
    // before using it.
    EXPECT_EQ(q.FieldText(0), nullptr);  // NULL
    q.NextRow();
    EXPECT_TRUE(q.IsEof());

    // Moving hands the statement over and releases the target's own.
    CppSQLite3Query moved = db.ExecQuery("select count(*) from t");
    // The target still holds the count query here, which the assignment has to release or Close
    // would find it at the end.
    moved = db.ExecQuery("select n from t where n > 0");
    EXPECT_STREQ(moved.FieldText(0), "12");
    CppSQLite3Query taker(std::move(moved));
    EXPECT_FALSE(moved.HasStatement());
    EXPECT_STREQ(taker.FieldText(0), "12");
    taker.Finalize();
    q.Finalize();

    EXPECT_EQ(db.ExecScalar("select count(*) from t"), 2);
    EXPECT_EQ(db.ExecScalar("select '42abc'"), 42);  // as atoi reads it
    // A scalar query without a row is an error rather than 0, so a caller can tell the two apart.
    EXPECT_EQ(Thrown([&] { db.ExecScalar("select n from t where n > 100"); }),
              "CPPSQLITE_ERROR[1000]: Invalid scalar query");
    EXPECT_NO_THROW(db.Close());  // nothing left unreleased
}

TEST(SqliteLayerTest, FailedStatementsThrowSqliteTextAndLeaveNothingUnreleased) {
    ScratchDir dir;
    CppSQLite3DB db;
    db.Open(dir.File("b.db"));
    db.ExecStatement("create table u(k TEXT UNIQUE)");
    db.ExecStatement("insert into u values('x')");
    // rfind with position 0 tests for a prefix. A broken UNIQUE rule arrives as the general code
    // 1, not as SQLITE_CONSTRAINT (19), so the code alone does not tell a duplicate from other
    // failures.
    EXPECT_EQ(
        Thrown([&] { db.ExecStatement("insert into u values(?)", {std::string("x")}); }).rfind("SQLITE_ERROR[1]: ", 0),
        0u);
    EXPECT_EQ(Thrown([&] { db.ExecStatement("select from nowhere"); }).rfind("SQLITE_ERROR[1]: ", 0), 0u);
    EXPECT_EQ(Thrown([&] { db.ExecQuery("select * from missing"); }), "SQLITE_ERROR[1]: no such table: missing");
    // Two values for one placeholder: the second has no column to go to.
    EXPECT_EQ(Thrown([&] {
                  db.ExecStatement("insert into u values(?)", {std::string("a"), std::string("b")});
              }),
              "SQLITE_RANGE[25]: column index out of range");

    // A step that fails in the middle of a query releases the statement; the query then holds none
    // and its destructor does nothing more.
    db.ExecStatement("create table big(v)");
    db.ExecStatement("insert into big values(1)");
    db.ExecStatement("insert into big values('{')");
    {
        // Ordering by rowid puts the valid JSON value 1 first, so ExecQuery succeeds and the
        // broken text is met only by NextRow.
        CppSQLite3Query q = db.ExecQuery("select json(v) from big order by rowid");
        ASSERT_FALSE(q.IsEof());
        EXPECT_EQ(Thrown([&] { q.NextRow(); }).rfind("SQLITE_ERROR[1]: malformed JSON", 0), 0u);
        EXPECT_FALSE(q.HasStatement());
    }
    EXPECT_NO_THROW(db.Close());
}

TEST(SqliteLayerTest, BusyPastTheTimeoutIsAFailureResultNotSuccess) {
    ScratchDir dir;
    std::string path = dir.File("c.db");
    CppSQLite3DB db;
    db.Open(path);
    // This first connection only creates the table and then stays idle, so the lock that matters
    // is the one taken below.
    db.ExecStatement("create table t(a)");
    // Another connection holds the write lock; ours gives up after its busy time-out.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    CppSQLite3DB quick;
    EXPECT_EQ(quick.BusyTimeout(), 60000);  // the shipped wait
    // 50 ms instead of a minute keeps the test short.
    Ostrel::testing::SetBusyTimeout(quick, 50);
    quick.Open(path);
    int r = -1;
    std::string thrown = Thrown([&] { r = quick.ExecStatement("insert into t values(1)"); });
    // A lock failure may come as a return value or as an exception; both are accepted, but a
    // result of 0 is not. If it throws, r keeps its -1.
    EXPECT_TRUE(r == SQLITE_BUSY || thrown.rfind("SQLITE_BUSY", 0) == 0) << r << " " << thrown;
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

}  // namespace
