#include "api/archive_check.h"

#include <array>
#include <string_view>

#include "api/answer.h"
#include "api/api_log.h"
#include "api/api_state.h"
#include "api/archive_check_lines.h"
#include "api/file_identity.h"
#include "api/framing.h"
#include "api/handle.h"
#include "api/report.h"
#include "api/upload_check_codes.h"
#include "platform/limits.h"

namespace api {
namespace {

// One archive hash query on the video (selector 1) or audio (selector 2) server. 0, or -301,
// -300, -303 (or kRcNoMemory); *code holds the server's return code.
int32_t Query(OstrelAPI* api, bool audio, const char* key, const FileIdentity& archive, OstrelReport* report,
              int32_t* code) {
    Log(kLogDebug, audio ? "[CheckArchiveByHash] Audio check start" : "[CheckArchiveByHash] Video check start");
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
        std::array<char, limits::kServerMessageBytes> message{};
        rc = ReceiveMessage(c, &api->stop, header.length, message.data(), message.size());
        if (rc != 0) return rc;
        // Every line counts, whatever the return code says.
        const auto lines = ParseArchiveHashLines(message.data(), audio);
        if (lines.empty()) return 0;
        const size_t have = report->count > 0 ? static_cast<size_t>(report->count) : 0;
        OstrelResult* array = GrowReportEntries(report, have + lines.size());
        if (array == nullptr) return kRcNoMemory;
        for (size_t i = 0; i < lines.size(); ++i) {
            Log(kLogDebug, "[CheckArchiveByHash] new violation entry added");
            array[have + i] = lines[i];
            Log(kLogDebug, "[CheckArchiveByHash] code->%d", array[have + i].code);
        }
        report->count = static_cast<int32_t>(have + lines.size());
    } else if (audio && header.code == kAudioCodeBase + kArchivePasses && report->count == 0) {
        Log(kLogDebug, "[CheckArchiveByHash] pass archive");
        OstrelResult* array = ReplaceReportEntries(report, 1);
        if (array == nullptr) return kRcNoMemory;
        array[0].code = kVerdictArchivePass;
        report->count = 1;
    }
    return 0;
}

}  // namespace

int32_t CheckArchiveByHash(OstrelAPI* api, const char* key, const char* archive_path, OstrelReport* report) {
    const char* key_text = key != nullptr ? key : "";
    Log(kLogDebug, "[CheckArchiveByHash] start = key=%s, filepath=%s", key_text, OrNull(archive_path));
    FileIdentity archive;
    int32_t rc = HashIdentity(archive_path, &archive);
    if (rc < 0) return rc;
    Log(kLogDebug, "[CheckArchiveByHash] hash1=%s,hash2=%s,filesize=%llu", archive.hash1, archive.hash2,
        static_cast<unsigned long long>(archive.size));
    if (api->stop.load() != 0) return kRcStopped;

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
    const int32_t not_registered =
        api->selector == kSelectAudio ? kAudioCodeBase + kArchiveNotRegistered : kArchiveNotRegistered;
    return code == not_registered ? 0 : 1;
}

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

}  // namespace api
