// The one error type of the SQLite layer: an SQLite result code (or the layer's own 1000) and the
// text "<name>[<code>]: <detail>".
#ifndef OSTREL_ADDON_SQLITE_EXCEPTION_H
#define OSTREL_ADDON_SQLITE_EXCEPTION_H

#include <string>

// Errors found by the layer itself, not by SQLite.
constexpr int kCppSQLiteError = 1000;

class CppSQLite3Exception {
public:
    CppSQLite3Exception(int code, const char* detail);
    CppSQLite3Exception(const CppSQLite3Exception&) = default;
    CppSQLite3Exception& operator=(const CppSQLite3Exception&) = default;
    virtual ~CppSQLite3Exception() = default;

    int ErrorCode() const { return code_; }
    const char* ErrorMessage() const { return message_.c_str(); }

    static const char* ErrorCodeName(int code);

private:
    int code_;
    std::string message_;
};

#endif
