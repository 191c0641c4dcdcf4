// The upload, download and stop entries and their exports: the check mutex, the plain file or the
// archive, and the report's united hash.
#include "api/upload_check.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include "api/api_log.h"
#include "api/api_state.h"
#include "api/archive_check.h"
#include "api/file_hash.h"
#include "api/handle.h"
#include "api/plain_check.h"
#include "api/report.h"
#include "api/requests.h"
#include "api/socket_link.h"
#include "api/upload_check_codes.h"
#include "ark/ark.h"
#include "jobs/archive_folder.h"
#include "jobs/jobs.h"
#include "platform/limits.h"

namespace api {
namespace {

// The checks of both entry points before anything runs: handle, connections, arguments.
int32_t ValidateCheck(OstrelAPI* api, const char* path, const OstrelReport* report) {
    const int32_t rc = ValidateHandle(api);
    if (rc != 0) return rc;
    if ((CanUseVideoApi() && !IsOpen(api->m_sock)) || (CanUseAudioApi() && !IsOpen(api->m_sock_audio)))
        return OSTREL_NOT_CONNECTED;
    if (path == nullptr || report == nullptr || report->entries == nullptr) return OSTREL_MISSING_ARGUMENT;
    return 0;
}

// Null when the array cannot be allocated.
OstrelResult* SingleRecord(OstrelReport* report) {
    OstrelResult* array = ReplaceReportEntries(report, 1);
    if (array != nullptr) report->count = 1;
    return array;
}

// Removes what is left of an unpack folder when the check leaves it, however it leaves: a
// complete walk leaves it empty, a stopped or failed one not.
class UnpackFolder {
public:
    explicit UnpackFolder(std::string path) : path_(std::move(path)) {}
    ~UnpackFolder() {
        if (rmdir(path_.c_str()) != 0 && errno != ENOENT) RemoveDirectoryRecursive(path_);
    }
    UnpackFolder(const UnpackFolder&) = delete;
    UnpackFolder& operator=(const UnpackFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// An archive the servers may know; unpacked and walked when they do not.
int32_t CheckArchive(OstrelAPI* api, const CheckRequest& request, OstrelReport* report, int32_t entry_count) {
    const char* path = request.path;
    report->count = 0;
    const int32_t known = CheckArchiveByHash(api, request.key, path, report);
    // A failed query is no verdict: the caller hears of it.
    if (known < 0) return known;
    if (known != 0) return 0;

    const std::string base = BaseDir();
    const std::string name = jobs::MakeUniqueName();
    // The ratio budget is the outer archive's: archives unpacked from it share it, so that a
    // bomb cannot start afresh one level down.
    const uint64_t file_size = FileSize(path);
    const uint64_t size = file_size == kUnreadableSize ? 0 : file_size;
    const uint64_t limit = std::min(api->settings.jobs.max_unpack_bytes, ark::RatioBudget(size));
    jobs::UnpackBudget budget{limit, limits::kMaxArchiveEntries};
    const UnpackFolder folder(UnpackFolderPath(base, name));
    // An unpack that did not finish still leaves whole members (a member that was not written
    // whole is removed); they are walked, so that what they hold is reported, but the archive
    // never passes.
    const size_t capacity = std::min<size_t>(static_cast<size_t>(entry_count), limits::kMaxArchiveEntries);
    int32_t violations = 0;
    UnpackPlan plan;
    plan.base = base;
    plan.name = name;
    plan.archive_path = path;
    plan.budget = &budget;
    plan.entries = static_cast<uint32_t>(capacity);
    plan.unpacked = [](int32_t unpacked) { Log(kLogDebug, "[UploadCheckInCriticalSEction] count = %d", unpacked); };
    plan.walk = [&](const std::string& unpacked_folder) {
        if (ReplaceReportEntries(report, capacity) == nullptr) return kRcNoMemory;
        report->count = 0;
        NestedScreening nested;
        nested.budget = budget;
        return CheckRecursion(api, request, report, unpacked_folder, &violations, capacity, &nested);
    };
    const UnpackWalk screened = UnpackAndWalk(api, plan);
    // Nothing was unpacked that could be trusted, or nothing at all.
    if (UnpackUntrusted(screened.unpacked)) {
        RemoveDirectoryRecursive(folder.path());
        return screened.unpacked;
    }
    if (screened.walked == kRcNoMemory) return kRcNoMemory;

    // Violations found stand even when the walk or the unpacking ended early; a pass needs both
    // to have been complete.
    if (violations > 0) {
        report->count = violations;
        return 0;
    }
    if (screened.outcome < 0) return screened.outcome;
    OstrelResult* array = ReportEntries(report);
    array[0].code = OSTREL_VERDICT_ARCHIVE_PASS;
    report->count = 1;
    return 0;
}

// What the check returns when a report array cannot be allocated: the same as when anything else
// fails unexpectedly inside it, the report staying as far as it was filled.
int32_t NoMemory() { return 0; }

int32_t FinishReport(const char* path, OstrelReport* report) {
    const int32_t rc = OstrelAPIGetUnitedHash(path, report->united_hash, &report->filesize);
    return rc < 0 ? rc : 0;
}

}  // namespace

std::string UnpackFolderPath(const std::string& base_dir, const std::string& unique_name) {
    return base_dir + "/" + kArchiveTempDir + "/" + unique_name;
}

int32_t UploadCheckInCriticalSEction(OstrelAPI* api, const CheckRequest& request, OstrelReport* report,
                                     bool check_archives) {
    const char* path = request.path;
    const int32_t rc = ValidateCheck(api, path, report);
    if (rc != 0) return rc;
    api->last_error = OSTREL_LAST_ERROR_NONE;
    try {
        const int32_t entry_count = jobs::GetArchiveEntryCount(path, &api->stop, api->settings.jobs);
        Log(kLogDebug, "[UploadCheckInCriticalSEction] archiveCount = %d", entry_count);
        if (api->stop.load() != 0) return OSTREL_STOPPED;
        // Not knowing whether the file is an archive (the job hung or crashed, or no job could
        // run), or an archive whose entries cannot be listed: the file was not screened.
        if (entry_count < 0) return entry_count;

        if (entry_count > 0) {
            if (!check_archives) {
                OstrelResult* record = SingleRecord(report);
                if (record == nullptr) return NoMemory();
                record->code = OSTREL_VERDICT_ARCHIVE_NOT_CHECKED;
                return 0;
            }
            const int32_t checked = CheckArchive(api, request, report, entry_count);
            return checked == kRcNoMemory ? NoMemory() : checked;
        }

        OstrelResult* record = SingleRecord(report);
        if (record == nullptr) return NoMemory();
        const int32_t checked = CheckPlainFile(api, request, record);
        return checked < 0 ? checked : 0;
    } catch (...) {
        // The report stays as far as it was filled.
        return 0;
    }
}

int32_t UploadCheck(OstrelAPI* api, const char* key, const char* path, const char* title, const char* url,
                    OstrelReport* report, int32_t check_archives) {
    int32_t rc;
    {
        Log(kLogDebug, "[OstrelAPIUploadCheck] acquire check mutex");
        std::lock_guard<std::mutex> lock(CheckMutex());
        Log(kLogDebug, "[OstrelAPIUploadCheck] get check mutex");
        if (ValidateHandle(api) == 0) api->stop.store(0);
        rc = UploadCheckInCriticalSEction(api, CheckRequest{key, path, title, url, CheckKind::kUpload}, report,
                                          check_archives != 0);
    }
    Log(kLogDebug, "[OstrelAPIUploadCheck] release check mutex");
    if (rc < 0) return rc;
    return FinishReport(path, report);
}

int32_t DownloadCheck(OstrelAPI* api, const char* key, const char* path, const char* title, const char* url,
                      OstrelReport* report) {
    int32_t rc = ValidateCheck(api, path, report);
    if (rc != 0) return rc;
    // A stop asked for while no check ran is forgotten here too, as by the upload check.
    api->stop.store(0);
    api->last_error = OSTREL_LAST_ERROR_NONE;
    OstrelResult* record = ReplaceReportEntries(report, 1);
    if (record == nullptr) return 0;  // nothing to report into; as an exception would end the check
    report->count = 1;
    rc = CheckPlainFile(api, CheckRequest{key, path, title, url, CheckKind::kDownload}, record);
    if (rc < 0) return rc;
    rc = Logging(api, key);
    if (rc < 0) return rc;
    return FinishReport(path, report);
}

int32_t StopUploadCheck(OstrelAPI* api) {
    const int32_t rc = ValidateHandle(api);
    if (rc != 0) return rc;
    Log(kLogDebug, "[OstrelAPIUploadCheck] stop upload check");
    api->stop.store(1);
    Log(kLogDebug, "[OstrelAPIUploadCheck] acquire check mutex");
    { std::lock_guard<std::mutex> lock(CheckMutex()); }
    Log(kLogDebug, "[OstrelAPIUploadCheck] release check mutex");
    return 0;
}

}  // namespace api

extern "C" {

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
