#include "api/archive_check_lines.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace api {
namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void SkipSpace(std::string_view& s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
}

// A decimal number as scanf's %d reads it: optional sign, digits; none gives false. Values past
// the int32 range saturate rather than wrap.
bool ReadInt(std::string_view& s, int32_t* out) {
    SkipSpace(s);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    long long v = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        if (v <= static_cast<long long>(INT_MAX) + 1) v = v * 10 + (s[i] - '0');
    }
    if (negative) v = -v;
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    *out = static_cast<int32_t>(v);
    s.remove_prefix(i);
    return true;
}

// A blank-free word as scanf's %s reads it.
bool ReadWord(std::string_view& s, std::string_view* out) {
    SkipSpace(s);
    size_t i = 0;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    if (i == 0) return false;
    *out = s.substr(0, i);
    s.remove_prefix(i);
    return true;
}

OstrelResult ParseLine(std::string_view line, bool audio) {
    OstrelResult r;
    std::memset(&r, 0, sizeof r);
    if (audio) {
        r.code = 2;
        std::string_view id;
        if (!ReadWord(line, &id)) return r;
        const size_t n = id.size() < sizeof r.audio_id - 1 ? id.size() : sizeof r.audio_id - 1;
        std::memcpy(r.audio_id, id.data(), n);
        // scanf would stop here too: the set number comes only after the whole word.
        ReadInt(line, &r.set);
    } else {
        r.code = 1;
        if (!ReadInt(line, &r.id)) return r;
        ReadInt(line, &r.set);
    }
    return r;
}

}  // namespace

std::vector<OstrelResult> ParseArchiveHashLines(std::string_view message, bool audio) {
    std::vector<OstrelResult> out;
    // The message is text: a NUL ends it.
    message = message.substr(0, message.find('\0'));
    while (!message.empty()) {
        const size_t end = message.find('\n');
        const std::string_view line = message.substr(0, end);
        message.remove_prefix(end == std::string_view::npos ? message.size() : end + 1);
        if (line.empty()) continue;
        out.push_back(ParseLine(line, audio));
    }
    return out;
}

}  // namespace api
