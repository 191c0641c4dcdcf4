#include "check_output.h"

#include <cstdio>
#include <cstring>

namespace check {

FileOutcome FromReport(const std::string& path, int32_t result, const OstrelReport& report) {
    FileOutcome o;
    o.path = path;
    o.result = result;
    if (result >= 0 && report.entries && *report.entries) {
        for (int32_t i = 0; i < report.count; ++i) o.records.push_back((*report.entries)[i]);
    }
    o.filesize = report.filesize;
    o.united_hash.assign(report.united_hash, strnlen(report.united_hash, sizeof report.united_hash));
    return o;
}

const char* VerdictMeaning(int32_t code) {
    switch (code) {
        case 1: return "matches registered video content";
        case 2: return "matches registered audio content";
        case 3: return "passes (video server)";
        case 4: return "passes (audio server)";
        case 5: return "not checked: smaller than 10240 bytes, unreadable or not media";
        case 6: return "archive checked: no member violates";
        case 7: return "download: the hashes did not settle the file";
        case 8: return "archive not checked (archive checking off)";
        default: return "no verdict";
    }
}

const char* ReturnCodeMeaning(int32_t code) {
    switch (code) {
        case -1: return "file could not be positioned for hashing";
        case -101: return "null handle";
        case -102: return "dead handle";
        case -200: return "connection already open";
        case -201: return "socket could not be created";
        case -202: return "server could not be reached";
        case -203: return "a server that apitype names is not connected";
        case -205: return "greeting does not begin with OSTRELAPI_";
        case -300: return "receiving from the server failed";
        case -301: return "sending to the server failed";
        case -302: return "no greeting from the server";
        case -303: return "stopped";
        case -401: return "file cannot be opened";
        case -403: return "no path or report";
        case -404: return "file is empty";
        case -501: return "the job executor could not be started";
        case -502: return "a job the verdict needs gave no result";
        case -901: return "site configuration cannot be read";
        case -902: return "library already initialised";
        default: return code < 0 ? "server error" : "ok";
    }
}

namespace {

bool IsMatch(const OstrelResult& r) { return r.code == 1 || r.code == 2; }

std::string AudioId(const OstrelResult& r) { return std::string(r.audio_id, strnlen(r.audio_id, sizeof r.audio_id)); }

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

std::string FormatLine(const FileOutcome& o) {
    if (o.result < 0) return o.path + "\t" + std::to_string(o.result) + "\terror: " + ReturnCodeMeaning(o.result) + "\t-";
    std::string ids;
    for (const auto& r : o.records) {
        if (!IsMatch(r)) continue;
        if (!ids.empty()) ids += ",";
        ids += (r.code == 1 ? std::to_string(r.id) : AudioId(r)) + "/" + std::to_string(r.set);
    }
    int32_t first = o.records.empty() ? 0 : o.records[0].code;
    return o.path + "\t" + Codes(o) + "\t" + VerdictMeaning(first) + "\t" + (ids.empty() ? "-" : ids);
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string FormatJson(const FileOutcome& o) {
    std::string j = "{\"path\":" + JsonString(o.path) + ",\"result\":" + std::to_string(o.result);
    if (o.result < 0) return j + ",\"error\":" + JsonString(ReturnCodeMeaning(o.result)) + "}";
    int32_t first = o.records.empty() ? 0 : o.records[0].code;
    j += ",\"code\":" + std::to_string(first) + ",\"meaning\":" + JsonString(VerdictMeaning(first)) + ",\"records\":[";
    for (size_t i = 0; i < o.records.size(); ++i) {
        const OstrelResult& r = o.records[i];
        if (i) j += ",";
        j += "{\"code\":" + std::to_string(r.code);
        if (IsMatch(r))
            j += ",\"id\":" + std::to_string(r.id) + ",\"audio_id\":" + JsonString(AudioId(r)) +
                 ",\"set\":" + std::to_string(r.set);
        j += "}";
    }
    return j + "],\"filesize\":" + std::to_string(o.filesize) + ",\"united_hash\":" + JsonString(o.united_hash) + "}";
}

}  // namespace check
