// A query positioned on one row of a prepared statement. Moving a query hands over its statement;
// the destructor releases it and never throws.
#ifndef OSTREL_ADDON_SQLITE_QUERY_H
#define OSTREL_ADDON_SQLITE_QUERY_H

struct sqlite3;
struct sqlite3_stmt;

class CppSQLite3Query {
public:
    CppSQLite3Query() = default;
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool owns = true);
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    virtual ~CppSQLite3Query();

    bool IsEof() const;
    void NextRow();
    int FieldIndex(const char* name) const;
    // Null for an SQL NULL.
    const char* FieldText(int index) const;
    int FieldCount() const;
    void Finalize();

    bool HasStatement() const { return stmt_ != nullptr; }

private:
    void CheckStatement() const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool eof_ = true;
    int columns_ = 0;
    bool owns_ = false;
};

#endif
