/*
 * Turns the result of checking one file into text: a tab-separated line, a JSON object, a progress
 * line or a count in the summary. FromReport or TooLarge makes a FileOutcome, and the formatters
 * and KindOf read only that. A negative result means the check failed and the records are not
 * looked at; otherwise the first record supplies the meaning, while a match in any record makes
 * the file matched.
 */
#include "tools/ostrel-check/check_output.h"

#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

namespace check {

FileOutcome FromReport(const std::string& path, int32_t result, const OstrelReport& report) {
    FileOutcome o;
    o.path = path;
    o.result = result;
    // Both levels of the pointer are tested before use. The records are copied, so the outcome
    // does not depend on the report's array afterwards.
    if (result >= 0 && report.entries && *report.entries) {
        for (int32_t i = 0; i < report.count; ++i) o.records.push_back((*report.entries)[i]);
    }
    o.filesize = report.filesize;
    // The hash is bounded by its array, so it is read correctly even when it fills the array
    // without a terminator.
    o.united_hash.assign(report.united_hash, strnlen(report.united_hash, sizeof report.united_hash));
    return o;
}

namespace {

// Every verdict code a report can carry, in code order; each output and --list-verdicts read it.
constexpr struct {
    int32_t code;
    const char* meaning;
} kVerdicts[] = {
    {OSTREL_VERDICT_VIDEO_MATCH, "matches registered video content"},
    {OSTREL_VERDICT_AUDIO_MATCH, "matches registered audio content"},
    {OSTREL_VERDICT_VIDEO_PASS, "passes (video server)"},
    {OSTREL_VERDICT_AUDIO_PASS, "passes (audio server)"},
    {OSTREL_VERDICT_NOT_CHECKED, "not checked: smaller than 10240 bytes, unreadable or not media"},
    {OSTREL_VERDICT_ARCHIVE_PASS, "archive checked: no member violates"},
    {OSTREL_VERDICT_DOWNLOAD_UNSETTLED, "download: the hashes did not settle the file"},
    {OSTREL_VERDICT_ARCHIVE_NOT_CHECKED, "archive not checked (archive checking off)"},
    {kVerdictTooLarge, "not checked: larger than --max-filesize"},
};

}  // namespace

const char* VerdictMeaning(int32_t code) {
    for (const auto& v : kVerdicts) {
        if (v.code == code) return v.meaning;
    }
    // Reached for a code that has no row in the table.
    return "no verdict";
}

std::string VerdictTable() {
    std::string out;
    // A new row in kVerdicts appears here and in VerdictMeaning without further change.
    for (const auto& v : kVerdicts) out += std::to_string(v.code) + "\t" + v.meaning + "\n";
    return out;
}

const char* ReturnCodeMeaning(int32_t code) {
    switch (code) {
        case OSTREL_CANNOT_POSITION: return "file could not be positioned for hashing";
        case OSTREL_NULL_HANDLE: return "null handle";
        case OSTREL_DEAD_HANDLE: return "dead handle";
        case OSTREL_ALREADY_CONNECTED: return "connection already open";
        case OSTREL_SOCKET_FAILED: return "socket could not be created";
        case OSTREL_UNREACHABLE: return "server could not be reached";
        case OSTREL_NOT_CONNECTED: return "a server that apitype names is not connected";
        case OSTREL_BAD_GREETING: return "greeting does not begin with OSTRELAPI_";
        case OSTREL_SERVER_BUSY: return "server busy";
        case OSTREL_RECEIVE_FAILED: return "receiving from the server failed";
        case OSTREL_SEND_FAILED: return "sending to the server failed";
        case OSTREL_NO_GREETING: return "no greeting from the server";
        case OSTREL_STOPPED: return "stopped";
        case OSTREL_CANNOT_READ: return "file could not be read or unpacked whole";
        case OSTREL_MISSING_ARGUMENT: return "no path or report";
        case OSTREL_EMPTY_FILE: return "file is empty";
        case OSTREL_EXECUTOR_UNAVAILABLE: return "the job executor could not be started";
        case OSTREL_JOB_NO_RESULT: return "a job the verdict needs gave no result";
        case OSTREL_BAD_SITE_CONFIGURATION: return "site configuration cannot be read";
        case OSTREL_ALREADY_INITIALISED: return "library already initialised";
        case kWorkerEnded: return "the worker process checking it ended";
        // Negative codes without a case of their own are all described as server errors; anything
        // else unnamed is "ok".
        default: return code < 0 ? "server error" : "ok";
    }
}

namespace {

// Only these two codes carry identifiers worth printing: FormatLine takes id for 1 and audio_id
// for 2.
bool IsMatch(const OstrelResult& r) { return r.code == 1 || r.code == 2; }

std::string AudioId(const OstrelResult& r) { return std::string(r.audio_id, strnlen(r.audio_id, sizeof r.audio_id)); }

// Lists each code once, in order of first appearance: records 3, 1, 3 give "3,1", and no records
// give "0".
std::string Codes(const FileOutcome& o) {
    std::string out;
    std::vector<int32_t> seen;
    for (const auto& r : o.records) {
        bool dup = false;
        for (int32_t c : seen) dup = dup || c == r.code;
        if (dup) continue;
        seen.push_back(r.code);
        if (!out.empty()) out += ",";
        out += std::to_string(r.code);
    }
    return out.empty() ? "0" : out;
}

}  // namespace

// Both forms have four tab-separated columns: path, codes or result, meaning, matches. A failed
// file puts "-" in the last so that the column count stays the same.
std::string FormatLine(const FileOutcome& o) {
    if (o.result < 0)
        return o.path + "\t" + std::to_string(o.result) + "\terror: " + ReturnCodeMeaning(o.result) + "\t-";
    std::string ids;
    for (const auto& r : o.records) {
        if (!IsMatch(r)) continue;
        if (!ids.empty()) ids += ",";
        // A code 1 record with id 42 and set 7 prints as "42/7"; a code 2 record puts its audio_id
        // before the slash.
        ids += (r.code == 1 ? std::to_string(r.id) : AudioId(r)) + "/" + std::to_string(r.set);
    }
    // The meaning describes the first record only, even when the codes column lists several.
    int32_t first = o.records.empty() ? 0 : o.records[0].code;
    return o.path + "\t" + Codes(o) + "\t" + VerdictMeaning(first) + "\t" + (ids.empty() ? "-" : ids);
}

bool IsUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = s[i];
        // n is the number of continuation bytes the lead byte promises: 0xE2 promises two. 99
        // marks a byte that cannot begin a character.
        size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 99;
        // A character cut off by the end of the string is refused here, which also keeps s[i + k]
        // below in range.
        if (n == 99 || i + n >= s.size()) return false;
        // The lead byte gives its low bits and each continuation byte six more: E2 82 AC goes 0x2,
        // 0x82, 0x20AC.
        uint32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char d = s[i + k];
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // kMin holds the smallest value that needs n continuation bytes. C0 80 decodes to 0, which
        // is below 0x80, so it is refused as overlong.
        if (cp < kMin[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
        i += n + 1;
    }
    return true;
}

std::string FormatJson(const FileOutcome& o) {
    using nlohmann::ordered_json;
    // ordered_json keeps the keys in the order they are added here.
    ordered_json j;
    j["path"] = o.path;
    // The dump below replaces invalid bytes in "path", so the exact bytes are also given in hex,
    // high digit first; 0xE9 becomes "e9".
    if (!IsUtf8(o.path)) {
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : o.path) {
            hex += kHex[c >> 4];
            hex += kHex[c & 15];
        }
        j["path_hex"] = hex;
    }
    j["result"] = o.result;
    if (o.result < 0) {
        j["error"] = ReturnCodeMeaning(o.result);
    } else {
        int32_t first = o.records.empty() ? 0 : o.records[0].code;
        j["code"] = first;
        j["meaning"] = VerdictMeaning(first);
        // This looks at all records while code and meaning take the first, so it can be true
        // beside a first code that is no match.
        j["match"] = KindOf(o) == Kind::kMatched;
        ordered_json records = ordered_json::array();
        for (const OstrelResult& r : o.records) {
            ordered_json rec;
            rec["code"] = r.code;
            if (IsMatch(r)) {
                rec["id"] = r.id;
                rec["audio_id"] = AudioId(r);
                rec["set"] = r.set;
            }
            records.push_back(rec);
        }
        j["records"] = records;
        j["filesize"] = o.filesize;
        j["united_hash"] = o.united_hash;
    }
    // The -1 keeps the object on one line, and the replace handler substitutes invalid UTF-8 where
    // the default would throw.
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// The order of the tests matters: failure comes first, then a match in any record, and only then
// the first record's code. No records at all, or a first code such as 5, counts as not checked.
Kind KindOf(const FileOutcome& o) {
    if (o.result < 0) return Kind::kFailed;
    for (const auto& r : o.records)
        if (IsMatch(r)) return Kind::kMatched;
    int32_t first = o.records.empty() ? 0 : o.records[0].code;
    return first == 3 || first == 4 || first == 6 ? Kind::kPassed : Kind::kNotChecked;
}

void Tally::Add(Kind k) {
    switch (k) {
        case Kind::kMatched: ++matched; break;
        case Kind::kPassed: ++passed; break;
        case Kind::kNotChecked: ++not_checked; break;
        case Kind::kFailed: ++failed; break;
    }
}

FileOutcome TooLarge(const std::string& path, uint64_t size) {
    FileOutcome o;
    o.path = path;
    o.filesize = size;
    // The braces zero the other fields. A single record with the checker's own code lets the
    // formatters and KindOf treat this file like any other.
    OstrelResult r{};
    r.code = kVerdictTooLarge;
    o.records.push_back(r);
    return o;
}

namespace {

// Bytes of `s` that make whole UTF-8 characters, taking at most `columns` of them from the front
// (or, with from_end, from the back); a character counts as one column.
size_t Columns(const std::string& s) {
    size_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are not counted, so "é" in UTF-8 is two bytes
    // but one column.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::string FirstColumns(const std::string& s, size_t columns) {
    size_t i = 0, n = 0;
    while (i < s.size()) {
        // Stops at the lead byte of the first character too many, so the continuation bytes of the
        // last one kept are still included.
        if ((uint8_t(s[i]) & 0xC0) != 0x80 && n++ == columns) break;
        ++i;
    }
    return s.substr(0, i);
}

std::string LastColumns(const std::string& s, size_t columns) {
    size_t i = s.size(), n = 0;
    while (i > 0 && n < columns) {
        --i;
        // A character counts only once its lead byte is reached, so the cut never falls inside
        // one.
        if ((uint8_t(s[i]) & 0xC0) != 0x80) ++n;
    }
    return s.substr(i);
}

}  // namespace

// Shortens the path in the middle to fit the width. For "[3/12] " (7 columns) and width 30, room
// is 22; a longer path keeps 22 - 3 = 19 columns, 6 from the front and 13 from the end.
std::string ProgressLine(size_t index, size_t total, const std::string& path, size_t width) {
    const std::string head = "[" + std::to_string(index) + "/" + std::to_string(total) + "] ";
    // The last column stays free: a line that fills it wraps on some terminals.
    const size_t room = width > Columns(head) + 1 ? width - Columns(head) - 1 : 0;
    if (Columns(path) <= room) return head + path;
    const char kCut[] = "...";
    // sizeof counts the terminator, so this asks for the three dots and at least one column of
    // path. With less room the whole line is simply cut at the right, and a width of 0 or 1 gives
    // an empty line.
    if (room < sizeof kCut) return FirstColumns(head + path, width > 1 ? width - 1 : 0);
    const size_t keep = room - (sizeof kCut - 1);
    // More of the end than of the start: the file's own name is what the user follows.
    const size_t front = keep / 3;
    return head + FirstColumns(path, front) + kCut + LastColumns(path, keep - front);
}

std::string SummaryLine(const Tally& t, double seconds) {
    char buf[160];
    // snprintf never writes past the buffer and always terminates it, so an overlong summary would
    // be cut short.
    std::snprintf(buf, sizeof buf, "checked %zu file%s: %zu matched, %zu passed, %zu not checked, %zu failed in %.1f s",
                  t.files(), t.files() == 1 ? "" : "s", t.matched, t.passed, t.not_checked, t.failed, seconds);
    return buf;
}

}  // namespace check
