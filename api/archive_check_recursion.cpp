// CheckRecursion: the member walk of an unpack folder, and of the archives found inside it; and
// the removal of an unpack folder with the library's log lines.
#include "api/archive_check.h"

#include <memory>
#include <string>

#include "api/api_log.h"
#include "api/api_state.h"
#include "api/plain_check.h"
#include "api/report.h"
#include "api/requests.h"
#include "api/upload_check.h"
#include "api/upload_check_codes.h"
#include "jobs/archive_folder.h"
#include "jobs/folder_removal.h"
#include "jobs/jobs.h"
#include "platform/limits.h"

namespace api {
namespace {

struct Walk {
    OstrelAPI* api;
    CheckRequest archive;  // its key null: nothing to register
    OstrelReport* report;
    int32_t* counter;
    size_t* capacity;  // grows when an inner archive brings more members
    NestedScreening* nested;
};

bool Matched(int32_t code) { return code == OSTREL_VERDICT_VIDEO_MATCH || code == OSTREL_VERDICT_AUDIO_MATCH; }
bool Passed(int32_t code) { return code == OSTREL_VERDICT_VIDEO_PASS || code == OSTREL_VERDICT_AUDIO_PASS; }

int32_t WalkFolder(const Walk& w, jobs::ArchiveFolder& dir, const std::string& folder);

// Adds a violation to the report, growing its array when inner archives made it too small.
// 0, or kRcNoMemory.
int32_t AddViolation(const Walk& w, const OstrelResult& record) {
    // With a capacity of 3 and a counter of 3, index 3 does not exist yet, so the array grows to 4
    // entries and the capacity follows. The capacity is shared, so outer levels see the growth
    // too.
    if (static_cast<size_t>(*w.counter) >= *w.capacity) {
        // The report's count is set when the walk ends; until then the counter says what is kept.
        if (GrowReportEntries(w.report, *w.capacity + 1, static_cast<size_t>(*w.counter)) == nullptr)
            return kRcNoMemory;
        *w.capacity += 1;
    }
    // The array is fetched from the report on each call, so no pointer from before a growth is
    // used.
    ReportEntries(w.report)[*w.counter] = record;
    ++*w.counter;
    return 0;
}

int32_t RegisterKeyOnce(const Walk& w, bool* key_registered) {
    if (*key_registered || w.archive.key == nullptr) return 0;
    const int32_t rc = RegisterKey(w.api, w.archive.key, w.archive.title, w.archive.url);
    if (rc < 0) return rc;
    *key_registered = true;
    return 0;
}

// Lets unique_ptr release the temporary report on every early return of CheckInnerArchive.
struct ReportFree {
    void operator()(OstrelReport* r) const { DeleteReport(r); }
};

// An archive member that is an archive itself. 0 once it was screened completely; its
// violations are in the report.
int32_t CheckInnerArchive(const Walk& w, const std::string& path, int32_t entries, bool* key_registered) {
    NestedScreening& nested = *w.nested;
    if (nested.depth >= limits::kMaxArchiveDepth) {
        Log(kLogError, "[CheckRecursion] archive nested too deep : %s", path.c_str());
        return OSTREL_CANNOT_READ;
    }
    if (static_cast<uint32_t>(entries) > nested.budget.entries) {
        Log(kLogError, "[CheckRecursion] archive over the entry budget : %s", path.c_str());
        return OSTREL_CANNOT_READ;
    }
    Log(kLogDebug, "[CheckRecursion] archive in archive : %s", path.c_str());

    // The servers may know it by its hashes, as they may know any archive.
    std::unique_ptr<OstrelReport, ReportFree> known_report(NewReport());
    if (!known_report) return kRcNoMemory;
    const int32_t known = CheckArchiveByHash(w.api, "", path.c_str(), known_report.get());
    if (known < 0) return known;
    if (known != 0) {
        const OstrelResult* records = ReportEntries(known_report.get());
        for (int32_t i = 0; records != nullptr && i < known_report->count; ++i) {
            if (!Matched(records[i].code)) continue;
            const int32_t added = AddViolation(w, records[i]);
            if (added < 0) return added;
        }
    } else {
        // Unpacked beside the member, inside the unpack folder, so the clean-up of the outer
        // folder takes it along whatever happens.
        const std::string base = path + ".d";
        if (!jobs::MakeFolder(base) || !jobs::MakeFolder(base + "/" + kArchiveTempDir)) {
            RemoveDirectoryRecursive(base);
            return OSTREL_CANNOT_READ;
        }
        UnpackPlan plan;
        plan.base = base;
        plan.name = jobs::MakeUniqueName();
        plan.archive_path = path.c_str();
        plan.budget = &nested.budget;
        plan.entries = static_cast<uint32_t>(entries);
        plan.walk = [&](const std::string& folder) {
            ++nested.depth;
            jobs::ArchiveFolder dir;
            CheckRequest inner_archive = w.archive;
            inner_archive.path = path.c_str();
            const Walk inner{w.api, inner_archive, w.report, w.counter, w.capacity, w.nested};
            const int32_t walked = dir.Open(folder) ? WalkFolder(inner, dir, folder) : OSTREL_CANNOT_READ;
            --nested.depth;
            return walked;
        };
        // An inner archive that was not unpacked or walked whole fails the outer one, after its
        // violations were recorded.
        const int32_t rc = UnpackAndWalk(w.api, plan).outcome;
        RemoveDirectoryRecursive(base);
        if (rc < 0) return rc;
    }
    // Screened whole: it is a member of its archive like any other that matched or passed.
    int32_t rc = RegisterKeyOnce(w, key_registered);
    if (rc < 0) return rc;
    return RegisterArchive(path.c_str(), w.api, w.archive.key != nullptr ? w.archive.key : "", w.archive.path);
}

int32_t CheckMember(const Walk& w, const std::string& path, bool* key_registered) {
    Log(kLogDebug, "[CheckRecursion] file in archive : %s", path.c_str());
    const int32_t entries = jobs::GetArchiveEntryCount(path, &w.api->stop, w.api->settings.jobs);
    if (w.api->stop.load() != 0) return OSTREL_STOPPED;
    // A member whose archive test failed or that cannot be listed was not screened.
    if (entries < 0) return entries;
    if (entries > 0) return CheckInnerArchive(w, path, entries, key_registered);

    OstrelResult record{};
    CheckRequest member;  // no key: nothing is registered for a member
    member.path = path.c_str();
    int32_t rc = CheckPlainFile(w.api, member, &record);
    if (rc < 0) return rc;
    Log(kLogDebug, "[CheckRecursion] retCode = %d", record.code);
    if (!Matched(record.code) && !Passed(record.code)) return 0;

    rc = RegisterKeyOnce(w, key_registered);
    if (rc < 0) return rc;
    if (Matched(record.code)) {
        rc = AddViolation(w, record);
        if (rc < 0) return rc;
    }
    return RegisterArchive(path.c_str(), w.api, w.archive.key != nullptr ? w.archive.key : "", w.archive.path);
}

int32_t WalkFolder(const Walk& w, jobs::ArchiveFolder& dir, const std::string& folder) {
    bool key_registered = false;
    int32_t sub_failure = 0;
    std::string name;
    while (dir.Next(&name)) {
        const std::string path = folder + "/" + name;
        Log(kLogDebug, "Archivepath : %s\n", path.c_str());
        if (name[0] == '.') continue;
        switch (dir.KindOf(name)) {
            case jobs::ArchiveFolder::Kind::kFolder: {
                Log(kLogDebug, "[CheckRecursion] dir : %s", path.c_str());
                jobs::ArchiveFolder sub;
                int32_t rc = OSTREL_CANNOT_READ;
                if (sub.OpenChild(dir, name))
                    rc = WalkFolder(w, sub, path);
                else
                    Log(kLogError, "CheckRecursion : Can't open %s", path.c_str());
                sub.Close();
                // Out of memory ends the whole walk, not only the sub-folder's.
                if (rc == kRcNoMemory) return rc;
                if (rc < 0 && sub_failure == 0) sub_failure = rc;
                dir.RemoveFolder(name);
                break;
            }
            case jobs::ArchiveFolder::Kind::kFile: {
                const int32_t rc = CheckMember(w, path, &key_registered);
                if (rc < 0) return rc;
                dir.RemoveFile(name);
                break;
            }
            case jobs::ArchiveFolder::Kind::kOther:
                // Not a member the unpacking writes; never opened through it.
                dir.RemoveFile(name);
                break;
            case jobs::ArchiveFolder::Kind::kGone: break;
        }
    }
    const int32_t closed = dir.Close();
    return sub_failure != 0 ? sub_failure : closed;
}

}  // namespace

int32_t ScreeningOutcome(int32_t unpacked, int32_t walked) {
    if (walked < 0) return walked;
    if (unpacked < 0) return unpacked;
    if (unpacked == jobs::kIntJobFailure) return OSTREL_CANNOT_READ;
    return 0;
}

UnpackWalk UnpackAndWalk(OstrelAPI* api, const UnpackPlan& plan) {
    UnpackWalk result;
    result.unpacked =
        jobs::DecompressArchive(plan.name, plan.base, plan.archive_path, &api->stop, plan.budget, api->settings.jobs);
    if (plan.unpacked) plan.unpacked(result.unpacked);
    if (UnpackUntrusted(result.unpacked)) {
        result.outcome = result.unpacked;
        return result;
    }
    const std::string folder = UnpackFolderPath(plan.base, plan.name);
    plan.budget->bytes = BytesLeft(plan.budget->bytes, jobs::FolderBytes(folder));
    plan.budget->entries -= plan.entries;
    result.walked = plan.walk(folder);
    result.outcome = ScreeningOutcome(result.unpacked, result.walked);
    return result;
}

int32_t CheckRecursion(OstrelAPI* api, const CheckRequest& archive, OstrelReport* report, const std::string& folder,
                       int32_t* counter, size_t capacity, NestedScreening* nested) {
    Log(kLogDebug, "[CheckRecursion] dir : %s", folder.c_str());
    jobs::ArchiveFolder dir;
    if (!dir.Open(folder)) {
        Log(kLogError, "CheckRecursion : Can't open %s", folder.c_str());
        return OSTREL_CANNOT_READ;
    }
    NestedScreening fresh;
    if (nested == nullptr) {
        fresh.budget.bytes = api->settings.jobs.max_unpack_bytes;
        fresh.budget.entries = limits::kMaxArchiveEntries;
        nested = &fresh;
    }
    size_t room = capacity;
    const Walk w{api, archive, report, counter, &room, nested};
    return WalkFolder(w, dir, folder);
}

int RemoveDirectoryRecursive(const std::string& folder) {
    Log(kLogDebug, "[RemoveDirectoryRecursive] dir : %s", folder.c_str());
    jobs::FolderRemovalWatch watch;
    // Names the unpack never writes (dot files) stay; every entry is logged as it is met.
    watch.entry = [](const std::string& path, const std::string& name) {
        Log(kLogDebug, "Archivepath : %s\n", path.c_str());
        return name[0] != '.';
    };
    watch.folder = [](const std::string& path) { Log(kLogDebug, "[RemoveDirectoryRecursive] dir : %s", path.c_str()); };
    watch.cannot_open = [](const std::string& path) {
        Log(kLogError, "RemoveDirectoryRecursive : Can't open %s", path.c_str());
    };
    return jobs::RemoveFolderTree(folder, watch);
}

}  // namespace api
