/*
 * Builds an SQLite-layer error's text once, at construction, so reading it later needs neither
 * formatting nor a database handle.
 */
#include "addon/sqlite_exception.h"

#include <cstdio>

CppSQLite3Exception::CppSQLite3Exception(int code, const char* detail) : code_(code) {
    const char* name = ErrorCodeName(code);
    // A null pointer must not reach %s; code 5 without detail gives "SQLITE_BUSY[5]: ".
    const char* text = detail != nullptr ? detail : "";
    // This pass only measures: it returns the length without the terminator, and a negative result
    // leaves the message empty.
    int n = std::snprintf(nullptr, 0, "%s[%d]: %s", name, code, text);
    if (n > 0) {
        // Room for the terminator snprintf writes, cut off again below: "SQLITE_BUSY[5]: x" needs
        // 18, then keeps 17.
        message_.resize(static_cast<size_t>(n) + 1);
        std::snprintf(&message_[0], message_.size(), "%s[%d]: %s", name, code, text);
        message_.resize(static_cast<size_t>(n));
    }
}

// Returns string literals, never null, so callers free nothing.
const char* CppSQLite3Exception::ErrorCodeName(int code) {
    switch (code) {
        case 0: return "SQLITE_OK";
        case 1: return "SQLITE_ERROR";
        case 2: return "SQLITE_INTERNAL";
        case 3: return "SQLITE_PERM";
        case 4: return "SQLITE_ABORT";
        case 5: return "SQLITE_BUSY";
        case 6: return "SQLITE_LOCKED";
        case 7: return "SQLITE_NOMEM";
        case 8: return "SQLITE_READONLY";
        case 9: return "SQLITE_INTERRUPT";
        case 10: return "SQLITE_IOERR";
        case 11: return "SQLITE_CORRUPT";
        case 12: return "SQLITE_NOTFOUND";
        case 13: return "SQLITE_FULL";
        case 14: return "SQLITE_CANTOPEN";
        case 15: return "SQLITE_PROTOCOL";
        case 16: return "SQLITE_EMPTY";
        case 17: return "SQLITE_SCHEMA";
        case 18: return "SQLITE_TOOBIG";
        case 19: return "SQLITE_CONSTRAINT";
        case 20: return "SQLITE_MISMATCH";
        case 21: return "SQLITE_MISUSE";
        case 22: return "SQLITE_NOLFS";
        case 23: return "SQLITE_AUTH";
        case 24: return "SQLITE_FORMAT";
        case 25: return "SQLITE_RANGE";
        case 100: return "SQLITE_ROW";
        case 101: return "SQLITE_DONE";
        case kCppSQLiteError: return "CPPSQLITE_ERROR";
        // Codes are compared whole, so extended ones such as 261 (5 + 256) also land here.
        default: return "UNKNOWN_ERROR";
    }
}
