/*
 * Takes one file through checks of rising cost: its size, then the file-type job, then the server
 * requests. A step that settles the file writes the verdict and returns 0, so later steps run only
 * for files still open. The file type sets the handle's selector, which decides the connection
 * that the key, hash and feature requests share.
 */
#include "api/plain_check.h"

#include "api/api_log.h"
#include "api/api_state.h"
#include "api/feature_check.h"
#include "api/file_hash.h"
#include "api/handle.h"
#include "api/requests.h"
#include "api/upload_check_codes.h"
#include "jobs/jobs.h"

namespace api {

int32_t CheckPlainFile(OstrelAPI* api, const CheckRequest& request, OstrelResult* record) {
    const bool with_key = request.key != nullptr;
    const char* path = request.path;
    // A size that cannot be read does not make a file small.
    const uint64_t size = FileSize(path);
    const bool small = size != kUnreadableSize && size < kSmallFileBytes;
    Log(kLogDebug, with_key ? "[CheckFull] isSmallFile : %d" : "[CheckWithoutSiteKey] isSmallFile : %d", small ? 1 : 0);
    // Sets last_error with or without a key, while the branches after the type job set it only
    // without one.
    if (small) {
        record->code = OSTREL_VERDICT_NOT_CHECKED;
        api->last_error = OSTREL_LAST_ERROR_SMALLFILE;
        return 0;
    }

    const int32_t type = jobs::GetFiletype(path, &api->stop, api->settings.jobs);
    Log(kLogDebug, with_key ? "[CheckFull] File Type : %d" : "[CheckWithoutSiteKey] File Type : %d", type);
    if (!with_key && api->stop.load() != 0) return OSTREL_STOPPED;
    // No job could run: nothing is known about the file, so it gets no verdict.
    if (type == OSTREL_EXECUTOR_UNAVAILABLE) return OSTREL_EXECUTOR_UNAVAILABLE;

    // This result and the one above are tested before the type ranges, so neither is taken for a
    // media type or for a file without media. The record gets no verdict here.
    if (type == kFileTypeCannotOpen) {
        if (!with_key) api->last_error = OSTREL_LAST_ERROR_CANNOTOPEN;
        return OSTREL_CANNOT_READ;
    }
    if (type == kFileTypeVideo) {
        if (!CanUseVideoApi()) {
            record->code = OSTREL_VERDICT_VIDEO_PASS;
            return 0;
        }
        // Must be set before RegisterKey and CheckByHash, which pick their connection by the
        // selector.
        api->selector = kSelectVideo;
    } else if (type > kFileTypeVideo && type <= kFileTypeLastAudio) {
        if (!CanUseAudioApi()) {
            record->code = OSTREL_VERDICT_AUDIO_PASS;
            return 0;
        }
        api->selector = kSelectAudio;
    } else if (type <= 0) {
        record->code = OSTREL_VERDICT_NOT_CHECKED;
        if (!with_key) api->last_error = OSTREL_LAST_ERROR_FILETYPEOTHER;
        return 0;
    }
    // Types above 4 go on with the selector as it is.

    if (with_key) {
        const int32_t rc = RegisterKey(api, request.key, request.title, request.url);
        // Only a negative code ends the check; a positive server code counts as registered.
        if (rc < 0) return rc;
    }
    const char* sent_key = with_key ? request.key : "";
    const int32_t hash_rc = CheckByHash(api, sent_key, path, record);
    if (hash_rc < 0) return hash_rc;
    // 1 means the hashes settled the file and the record already holds its verdict; 0 goes on to
    // the feature check.
    if (hash_rc == 1) return 0;
    if (request.kind == CheckKind::kDownload) {
        record->code = OSTREL_VERDICT_DOWNLOAD_UNSETTLED;
        return 0;
    }
    const int32_t rc = CheckByFeature(api, sent_key, path, type, record);
    return rc < 0 ? rc : 0;
}

}  // namespace api
