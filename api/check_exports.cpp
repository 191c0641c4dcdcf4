// The check exports: the feature check, the upload and download checks and the stop request.
#include "api/feature_check.h"
#include "api/handle.h"
#include "api/upload_check.h"
#include "api/upload_check_codes.h"
#include "ostrelapi.h"

extern "C" {

// Checked like every other entry: a null or dead handle must not crash the caller.
OSTRELAPI_EXPORT int32_t OstrelAPICheckByFeature(OstrelAPI* api, const char* key, const char* path,
                                                 int32_t file_type, OstrelResult* result) {
    const int32_t rc = api::ValidateHandle(api);
    if (rc != 0) return rc;
    if (path == nullptr || result == nullptr) return api::kRcMissingArgument;
    return api::CheckByFeature(api, key, path, file_type, result);
}

OSTRELAPI_EXPORT int32_t OstrelAPIDownloadCheck(OstrelAPI* api, const char* key, const char* path, const char* title,
                                                const char* url, OstrelReport* report) {
    return api::DownloadCheck(api, key, path, title, url, report);
}

OSTRELAPI_EXPORT int32_t OstrelAPIUploadCheck(OstrelAPI* api, const char* key, const char* path, const char* title,
                                              const char* url, OstrelReport* report, int32_t check_archives) {
    return api::UploadCheck(api, key, path, title, url, report, check_archives);
}

OSTRELAPI_EXPORT int32_t OstrelAPIStopUploadCheck(OstrelAPI* api) { return api::StopUploadCheck(api); }

}  // extern "C"
