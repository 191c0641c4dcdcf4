/*
 * Splits configuration text into trimmed key and value pairs, and reads whole files. ParseLines
 * works on the numbered lines that MeaningfulLines keeps, while ParseSeparated and FindSeparated
 * walk the text by offset; SplitPair makes the cut for all three. Results are stored only on
 * success, so a failed call leaves the caller's old value in place.
 */
#include "keyvalue/key_value.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace keyvalue {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Splits "key=value" at the first '='; false without one.
bool SplitPair(const std::string& part, Pair* pair) {
    // Later '=' signs stay in the value: "a=b=c" gives "a" and "b=c". An empty key or value is
    // accepted.
    const size_t eq = part.find('=');
    if (eq == std::string::npos) return false;
    pair->key = Trim(part.substr(0, eq));
    pair->value = Trim(part.substr(eq + 1));
    return true;
}

}  // namespace

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::vector<Line> MeaningfulLines(const std::string& text) {
    std::vector<Line> out;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string t = Trim(line);
        // Skipped lines still count in the numbering. A '#' further along is plain text: "a=1 # x"
        // has the value "1 # x".
        if (t.empty() || t[0] == '#') continue;
        out.push_back({number, t});
    }
    return out;
}

bool ParseLines(const std::string& text, std::vector<Pair>* pairs, std::string* error) {
    std::vector<Pair> out;
    for (const Line& l : MeaningfulLines(text)) {
        Pair p;
        p.line = l.number;
        if (!SplitPair(l.text, &p)) {
            *error = "line " + std::to_string(l.number) + ": expected key=value";
            return false;
        }
        out.push_back(p);
    }
    *pairs = out;
    return true;
}

bool ParseSeparated(const std::string& text, char separator, std::vector<Pair>* pairs, size_t* bad_offset) {
    std::vector<Pair> out;
    // With ';', "a=1;;b=2" yields offsets 0 and 5, the empty part at 4 being skipped. The last
    // part moves at past text.size(), which ends the loop; empty text succeeds with no pairs.
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find(separator, at);
        if (end == std::string::npos) end = text.size();
        const std::string part = Trim(text.substr(at, end - at));
        Pair p;
        p.offset = at;
        at = end + 1;
        if (part.empty()) continue;
        if (!SplitPair(part, &p)) {
            *bad_offset = p.offset;
            return false;
        }
        out.push_back(p);
    }
    *pairs = out;
    return true;
}

bool FindSeparated(const std::string& text, char separator, const std::string& key, std::string* value) {
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find(separator, at);
        if (end == std::string::npos) end = text.size();
        Pair p;
        // A part without '=' is passed over, and the first match wins when a key is repeated.
        if (SplitPair(text.substr(at, end - at), &p) && p.key == key) {
            *value = p.value;
            return true;
        }
        at = end + 1;
    }
    return false;
}

bool ReadFile(const std::string& path, const std::string& kind, std::string* text, std::string* error) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = path + " is a folder, not a " + kind;
        return false;
    }
    std::ifstream in;
    // Only a regular file is opened: a FIFO or a device would block or never end.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) in.open(path, std::ios::binary);
    // Also true when stat failed or the path is no regular file, since the stream was then never
    // opened.
    if (!in.is_open()) {
        *error = "cannot read " + path;
        return false;
    }
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = "cannot read " + path;
        return false;
    }
    *text = all;
    return true;
}

}  // namespace keyvalue
