// The library's two verdict entry points and the stop request, behind the exports.
#ifndef OSTREL_API_UPLOAD_CHECK_H
#define OSTREL_API_UPLOAD_CHECK_H

#include <cstdint>
#include <string>

#include "api/check_request.h"
#include "ostrelapi.h"

namespace api {

// "<base>/archive_temp/<name>": where an archive of this thread is unpacked.
std::string UnpackFolderPath(const std::string& base_dir, const std::string& unique_name);

// The body of the upload check, run while the check mutex is held: archives go to the archive
// check, every other file to the plain-file check. 0 when the report holds the verdicts.
int32_t UploadCheckInCriticalSEction(OstrelAPI* api, const CheckRequest& request, OstrelReport* report,
                                     bool check_archives);

// OstrelAPIUploadCheck: the body under the check mutex, then the size and united hash.
int32_t UploadCheck(OstrelAPI* api, const char* key, const char* path, const char* title, const char* url,
                    OstrelReport* report, int32_t check_archives);

// OstrelAPIDownloadCheck: the plain-file check up to the hash check, the download log record,
// then the size and united hash. Takes no lock and never looks into archives.
int32_t DownloadCheck(OstrelAPI* api, const char* key, const char* path, const char* title, const char* url,
                      OstrelReport* report);

// OstrelAPIStopUploadCheck: raises the stop flag and returns once the running check has ended.
int32_t StopUploadCheck(OstrelAPI* api);

}  // namespace api

#endif
