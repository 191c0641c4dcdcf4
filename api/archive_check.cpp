// CheckArchiveByHash and RegisterArchive: the archive's hash query and the lines of its answer,
// and the member-to-archive registration.
#include "api/archive_check.h"

#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <string_view>

#include "api/answer.h"
#include "api/api_log.h"
#include "api/api_state.h"
#include "api/framing.h"
#include "api/handle.h"
#include "api/report.h"
#include "api/requests.h"
#include "api/upload_check_codes.h"
#include "platform/limits.h"

namespace api {
namespace {

// One archive hash query on the video (selector 1) or audio (selector 2) server. 0, or -301,
// -300, -303 (or kRcNoMemory); *code holds the server's return code.
int32_t Query(OstrelAPI* api, bool audio, const char* key, const FileIdentity& archive, OstrelReport* report,
              int32_t* code) {
    Log(kLogDebug, audio ? "[CheckArchiveByHash] Audio check start" : "[CheckArchiveByHash] Video check start");
    // The selector picks the connection below and stays set after the query: CheckArchiveByHash
    // reads it to know which server's numbering the code is in.
    api->selector = audio ? kSelectAudio : kSelectVideo;
    Connection* c = &SelectedConnection(api);
    Request request(kCmdCheckArchiveByHash, audio ? kServerKindAudio : kServerKindVideo);
    request.AddText(key);
    AddIdentity(&request, archive);
    int32_t rc = SendRequest(c, request);
    if (rc != 0) return rc;
    ResponseHeader header;
    rc = ReceiveResponseHeader(c, &api->stop, &header);
    if (rc != 0) return rc;
    *code = header.code;

    if (header.length > 0) {
        // Zero-filled and handed on as a bare pointer, so the string_view made from it ends at the
        // first NUL.
        std::array<char, limits::kServerMessageBytes> message{};
        rc = ReceiveMessage(c, &api->stop, header.length, message.data(), message.size());
        if (rc != 0) return rc;
        // Every line counts, whatever the return code says.
        const auto lines = ParseArchiveHashLines(message.data(), audio);
        if (lines.empty()) return 0;
        // Lines are appended, so audio matches follow the video ones: with 2 entries present and 3
        // new lines the array grows to 5, the lines land at 2 to 4 and count becomes 5.
        const size_t have = report->count > 0 ? static_cast<size_t>(report->count) : 0;
        OstrelResult* array = GrowReportEntries(report, have + lines.size());
        // count is still the old one here, so a failed allocation adds no entries to the report.
        if (array == nullptr) return kRcNoMemory;
        for (size_t i = 0; i < lines.size(); ++i) {
            Log(kLogDebug, "[CheckArchiveByHash] new violation entry added");
            array[have + i] = lines[i];
            Log(kLogDebug, "[CheckArchiveByHash] code->%d", array[have + i].code);
        }
        report->count = static_cast<int32_t>(have + lines.size());
    } else if (audio && header.code == kAudioCodeBase + kArchivePasses && report->count == 0) {
        // A pass entry is made only for an audio pass without message text, and only while the
        // report is empty, so it never replaces a match the video query found.
        Log(kLogDebug, "[CheckArchiveByHash] pass archive");
        OstrelResult* array = ReplaceReportEntries(report, 1);
        if (array == nullptr) return kRcNoMemory;
        array[0].code = OSTREL_VERDICT_ARCHIVE_PASS;
        report->count = 1;
    }
    return 0;
}

}  // namespace

// Hashes the archive once, then asks each enabled server in turn, video first, collecting the
// matches of both in one report. A failed step returns its code at once, and entries added before
// it stay in the report.
int32_t CheckArchiveByHash(OstrelAPI* api, const char* key, const char* archive_path, OstrelReport* report) {
    const char* key_text = key != nullptr ? key : "";
    Log(kLogDebug, "[CheckArchiveByHash] start = key=%s, filepath=%s", key_text, OrNull(archive_path));
    FileIdentity archive;
    int32_t rc = HashIdentity(archive_path, &archive);
    if (rc < 0) return rc;
    Log(kLogDebug, "[CheckArchiveByHash] hash1=%s,hash2=%s,filesize=%llu", archive.hash1, archive.hash2,
        static_cast<unsigned long long>(archive.size));
    // A stop raised while the archive was being hashed ends the check here, before anything is
    // sent.
    if (api->stop.load() != 0) return OSTREL_STOPPED;

    int32_t code = 0;
    if (CanUseVideoApi()) {
        rc = Query(api, false, key_text, archive, report, &code);
        if (rc != 0) return rc;
    }
    if (CanUseAudioApi()) {
        rc = Query(api, true, key_text, archive, report, &code);
        if (rc != 0) return rc;
    }
    Log(kLogDebug, "[CheckArchiveByHash] return code = %d", code);
    // Each completed query sets code and selector together, so the audio base is added exactly
    // when the code came from the audio server.
    const int32_t not_registered =
        api->selector == kSelectAudio ? kAudioCodeBase + kArchiveNotRegistered : kArchiveNotRegistered;
    return code == not_registered ? 0 : 1;
}

// Both files are hashed before the request is built, so an unreadable one means nothing is sent.
// The request carries the key, then the archive's identity, then the member's, the reverse of the
// parameter order here.
int32_t RegisterArchive(const char* member_path, OstrelAPI* api, const char* key, const char* archive_path) {
    FileIdentity archive;
    int32_t rc = HashIdentity(archive_path, &archive);
    if (rc < 0) return rc;
    Log(kLogDebug, "[RegisterArchive] parent hash = %s,%s", archive.hash1, archive.hash2);
    FileIdentity member;
    rc = HashIdentity(member_path, &member);
    if (rc < 0) return rc;
    Log(kLogDebug, "[RegisterArchive] child hash = %s,%s", member.hash1, member.hash2);

    Connection* c = &SelectedConnection(api);
    Request request(kCmdRegisterArchive, kServerKindVideo);
    request.AddText(key != nullptr ? key : "");
    AddIdentity(&request, archive);
    AddIdentity(&request, member);
    ResponseHeader header;
    return ExchangeWithoutMessage(c, &api->stop, request, "RegisterArchive", &header);
}

namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative, which isspace does
// not accept.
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
    // Without a digit, out keeps its value and a sign stays unread; only the leading blanks are
    // consumed.
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    long long v = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        // Once v passes 2147483648 further digits are skipped but still consumed, so v cannot
        // overflow: 99999999999 stops at 9999999999 and is clamped to 2147483647. The + 1 lets
        // -2147483648 through exactly.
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
    // The word is a view into the message, not a copy, so it is valid only as long as the message
    // buffer.
    s.remove_prefix(i);
    return true;
}

// Yields a record for any line, even an unreadable one, because the code is set before the fields
// are read. For video, "123 7" gives code 1, id 123, set 7, while "abc" gives code 1 with id and
// set 0.
OstrelResult ParseLine(std::string_view line, bool audio) {
    OstrelResult r;
    std::memset(&r, 0, sizeof r);
    if (audio) {
        r.code = 2;
        std::string_view id;
        if (!ReadWord(line, &id)) return r;
        // A longer id is cut to leave the last byte of audio_id untouched; the memset above made
        // it the terminating NUL.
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
        // The last line may lack a newline: then the rest is dropped whole, which ends the loop;
        // otherwise the newline goes with its line.
        message.remove_prefix(end == std::string_view::npos ? message.size() : end + 1);
        // Only a line with no characters is skipped; one of blanks still becomes a record. As
        // video text, "5 1", an empty line and "7" give two records: id 5 set 1, and id 7 set 0.
        if (line.empty()) continue;
        out.push_back(ParseLine(line, audio));
    }
    return out;
}

}  // namespace api
