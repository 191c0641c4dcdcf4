// CheckRecursion: the member walk of an unpack folder.
#include <string>

#include "api/api_log.h"
#include "api/archive_check.h"
#include "api/archive_check_folder.h"
#include "api/plain_check.h"
#include "api/report.h"
#include "api/requests.h"
#include "api/upload_check_codes.h"

namespace api {
namespace {

// Passed by const reference through the recursion; report and counter point at the caller's
// objects, so matches from all folders land in one array.
struct Walk {
    OstrelAPI* api;
    const char* key;  // null: nothing to register
    const char* archive_path;
    const char* title;
    const char* url;
    OstrelReport* report;
    int32_t* counter;
    size_t capacity;
};

bool Matched(int32_t code) { return code == kVerdictVideoMatch || code == kVerdictAudioMatch; }
bool Passed(int32_t code) { return code == kVerdictVideoPass || code == kVerdictAudioPass; }

// Checks one file and registers it if it matched or passed. A negative return ends the walk of the
// folder holding the file; 0 for any other verdict lets the walk go on and delete it.
int32_t CheckMember(const Walk& w, const std::string& path, bool* key_registered) {
    Log(kLogDebug, "[CheckRecursion] file in archive : %s", path.c_str());
    OstrelResult record{};
    int32_t rc = CheckWithoutSiteKey(w.api, path.c_str(), &record, 0);
    if (rc < 0) return rc;
    Log(kLogDebug, "[CheckRecursion] retCode = %d", record.code);
    if (!Matched(record.code) && !Passed(record.code)) return 0;

    // The key is registered only once a member has matched or passed, and before that member's
    // RegisterArchive call. The flag is set only on success.
    if (!*key_registered && w.key != nullptr) {
        rc = RegisterKey(w.api, w.key, w.title, w.url);
        if (rc < 0) return rc;
        *key_registered = true;
    }
    if (Matched(record.code)) {
        OstrelResult* array = ReportEntries(w.report);
        // With capacity 2 and two matches stored, a third is neither written nor counted, but
        // RegisterArchive below still runs for it.
        if (array != nullptr && static_cast<size_t>(*w.counter) < w.capacity) {
            array[*w.counter] = record;
            ++*w.counter;
        }
    }
    return RegisterArchive(path.c_str(), w.api, w.key != nullptr ? w.key : "", w.archive_path);
}

int32_t WalkFolder(const Walk& w, ArchiveFolder& dir, const std::string& folder) {
    // Local to this call, so each folder that holds a matched or passed file registers the key for
    // itself.
    bool key_registered = false;
    int32_t sub_failure = 0;
    std::string name;
    while (dir.Next(&name)) {
        const std::string path = folder + "/" + name;
        Log(kLogDebug, "Archivepath : %s\n", path.c_str());
        if (name[0] == '.') continue;
        switch (dir.KindOf(name)) {
            case ArchiveFolder::Kind::kFolder: {
                Log(kLogDebug, "[CheckRecursion] dir : %s", path.c_str());
                ArchiveFolder sub;
                // Keeps this value when OpenChild fails, so a sub-folder that cannot be opened
                // counts as a failure just like a failed walk.
                int32_t rc = kRcCannotOpen;
                if (sub.OpenChild(dir, name))
                    rc = WalkFolder(w, sub, path);
                else
                    Log(kLogError, "CheckRecursion : Can't open %s", path.c_str());
                sub.Close();
                // Only the first failure is kept, and the remaining siblings are still walked.
                if (rc < 0 && sub_failure == 0) sub_failure = rc;
                dir.RemoveFolder(name);
                break;
            }
            case ArchiveFolder::Kind::kFile: {
                const int32_t rc = CheckMember(w, path, &key_registered);
                // Leaves this file and the entries not yet read in place. If this is a sub-folder,
                // the parent records the code and goes on.
                if (rc < 0) return rc;
                dir.RemoveFile(name);
                break;
            }
            case ArchiveFolder::Kind::kOther:
                // Not a member the unpacking writes; never opened through it.
                dir.RemoveFile(name);
                break;
            case ArchiveFolder::Kind::kGone:
                break;
        }
    }
    const int32_t closed = dir.Close();
    // A sub-folder's failure outranks the result of closing this folder.
    return sub_failure != 0 ? sub_failure : closed;
}

}  // namespace

int32_t CheckRecursion(OstrelAPI* api, const char* key, const char* archive_path, const char* title,
                       const char* url, OstrelReport* report, const std::string& folder, int32_t* counter,
                       size_t capacity) {
    Log(kLogDebug, "[CheckRecursion] dir : %s", folder.c_str());
    ArchiveFolder dir;
    if (!dir.Open(folder)) {
        Log(kLogError, "CheckRecursion : Can't open %s", folder.c_str());
        return kRcCannotOpen;
    }
    const Walk w{api, key, archive_path, title, url, report, counter, capacity};
    // The walk removes entries but not the top folder itself. The counter is used as it comes in,
    // so new matches go after those it already counts.
    return WalkFolder(w, dir, folder);
}

}  // namespace api
