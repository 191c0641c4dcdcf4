// The project's key=value texts, read one way: the site configuration string (pairs separated by
// ';'), and the settings files of the add-on, the reference server and the checker (one pair per
// line, '#' starts a comment line). Only the splitting lives here; what a key means and which keys
// exist stays with each reader, so every format is unchanged.
#ifndef OSTREL_KEYVALUE_KEY_VALUE_H
#define OSTREL_KEYVALUE_KEY_VALUE_H

#include <string>
#include <vector>

namespace keyvalue {

// Blanks (space, tab, CR, LF, VT, FF) removed at both ends.
std::string Trim(const std::string& s);

// A meaningful line of a settings file: its number (from 1) and its trimmed text.
struct Line {
    int number;
    std::string text;
};
// The lines of `text` without blank lines and comment lines.
std::vector<Line> MeaningfulLines(const std::string& text);

struct Pair {
    std::string key, value;  // both trimmed
    int line = 0;            // the line's number (settings files) ...
    size_t offset = 0;       // ... or the pair's first character, from 0 (site strings)
};

// Settings file text: one "key=value" per meaningful line; the first '=' splits. False with
// "line N: expected key=value" for a line without '='.
bool ParseLines(const std::string& text, std::vector<Pair>* pairs, std::string* error);

// "key=value" pairs separated by `separator`; empty pairs are skipped. False, with the offset of
// the first part that has no '=' in `bad_offset`, for such a part; the part itself is never quoted,
// since it may hold a secret.
bool ParseSeparated(const std::string& text, char separator, std::vector<Pair>* pairs, size_t* bad_offset);

// The value of `key` in a separated text that may be malformed elsewhere; false when absent.
bool FindSeparated(const std::string& text, char separator, const std::string& key, std::string* value);

// Reads a whole regular file. False with "cannot read PATH" or "PATH is a folder, not a KIND".
bool ReadFile(const std::string& path, const std::string& kind, std::string* text, std::string* error);

}  // namespace keyvalue

#endif
