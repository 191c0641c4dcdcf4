// The archive check: ask the servers whether they know an archive by its hashes, and, once it has
// been unpacked, walk its members like plain files without a key, record the violating ones and
// tell the servers which member belongs to which archive.
#ifndef OSTREL_API_ARCHIVE_CHECK_H
#define OSTREL_API_ARCHIVE_CHECK_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/check_request.h"
#include "jobs/job_codec.h"
#include "ostrelapi.h"

namespace api {

// Return codes of an archive hash query.
constexpr int32_t kArchiveNotRegistered = 600;
constexpr int32_t kArchivePasses = 620;

// Asks each enabled server, the video server first. Every line of an answer becomes a violation
// record appended to the report; an audio pass with no records yields one record with code 6.
// 0 when the last server asked does not know the archive (it must be unpacked), 1 for any other
// answer, or a negative code: the hash step's, -301, -300, -303. Records written before a
// failure stay in the report.
int32_t CheckArchiveByHash(OstrelAPI* api, const char* key, const char* archive_path, OstrelReport* report);

// Walks an unpack folder: every regular member is checked with CheckWithoutSiteKey and deleted,
// sub-folders are walked and removed, and other entries (links, devices) are deleted unexamined.
// Violating members are copied into the report's array at the counter's index (never more than
// `capacity`), and the counter counts them. A member that matched or passed has the key
// registered (once per folder, and only when there is a key) and the member registered with the
// archive. 0 after a complete walk; -401 when the folder cannot be listed; otherwise the first
// negative result of a member check or a registration, which ends the walk (a failed sub-folder
// does not end its parent's walk, but its result is returned at the end).
//
// A member that is itself an archive is screened, not checked as a plain file: its hashes are
// asked first, then it is unpacked into a folder beside it (inside the unpack folder) and walked,
// down to limits::kMaxArchiveDepth, sharing `nested`'s budget; its violations go into this
// report, its members are registered with it and it with its own archive. An archive that
// cannot be listed, lies too deep, exceeds the budget or was not unpacked whole ends the walk
// with its error (-401, or the job's code). Without `nested` the walk starts a fresh budget.
struct NestedScreening {
    jobs::UnpackBudget budget;  // what the outermost archive's unpack left
    int depth = 1;              // of the archive whose folder is walked
};
// `archive` names the archive (its path) and the caller's key, title and URL.
int32_t CheckRecursion(OstrelAPI* api, const CheckRequest& archive, OstrelReport* report, const std::string& folder,
                       int32_t* counter, size_t capacity, NestedScreening* nested = nullptr);

// The unpack of an archive gave nothing to trust: it was stopped, or no job could run.
inline bool UnpackUntrusted(int32_t unpacked) {
    return unpacked == OSTREL_STOPPED || unpacked == OSTREL_EXECUTOR_UNAVAILABLE;
}
// What the screening of an unpacked and walked archive comes to: the walk's failure, else the
// unpack's, else OSTREL_CANNOT_READ for an unpack that yielded no result, else 0 (screened whole).
int32_t ScreeningOutcome(int32_t unpacked, int32_t walked);
// The bytes of `budget` left once an unpack has written `used`.
inline uint64_t BytesLeft(uint64_t budget, uint64_t used) { return used < budget ? budget - used : 0; }

// One archive's unpack, budget and walk, for the outermost archive and the inner ones alike.
struct UnpackPlan {
    std::string base;  // the unpack folder is UnpackFolderPath(base, name)
    std::string name;
    const char* archive_path = nullptr;
    // What the unpack may write; what it wrote and `entries` are taken from it before the walk.
    jobs::UnpackBudget* budget = nullptr;
    uint32_t entries = 0;
    // Told the unpack job's result before anything else happens (may be empty).
    std::function<void(int32_t unpacked)> unpacked;
    // Walks the unpack folder; its result.
    std::function<int32_t(const std::string& folder)> walk;
};
struct UnpackWalk {
    int32_t unpacked = 0;  // the unpack job's result
    int32_t walked = 0;    // the walk's (0 when it did not run)
    // The unpack's code when it gave nothing to trust (no walk then), else ScreeningOutcome.
    int32_t outcome = 0;
};
// Runs the unpack job with `api`'s stop flag and settings, then the walk; the folder stays for the
// caller to remove.
UnpackWalk UnpackAndWalk(OstrelAPI* api, const UnpackPlan& plan);

// Tells the server the selector names that the member belongs to the archive. 0 once the server
// answered; the hash step's negative code, -301, -300 or -303.
int32_t RegisterArchive(const char* member_path, OstrelAPI* api, const char* key, const char* archive_path);

// The violation list of an archive hash answer: one line per matched content, "%d\t%d" (content
// number, set) from the video server, "%s\t%d" (content id, set) from the audio server.

// One zeroed-then-filled record per non-empty line (lines end at line feeds), code 1 for the
// video server and 2 for the audio server. A field a line does not provide reads as 0 or empty;
// an audio id is cut to the record's 31 characters.
std::vector<OstrelResult> ParseArchiveHashLines(std::string_view message, bool audio);

// Emptying and removing an unpack folder (jobs::RemoveFolderTree) with the library's log lines.
// Links inside it are unlinked, never followed, so nothing outside the folder is ever touched.
// Entries whose names begin with "." are left alone (and keep their folder). The result of
// removing the folder itself (0 or -1), or -401 when it cannot be listed (also when it is a link).
int RemoveDirectoryRecursive(const std::string& folder);

}  // namespace api

#endif
