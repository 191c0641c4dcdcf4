// CheckRecursion: the member walk of an unpack folder, and of the archives found inside it; and
// the unpack folders themselves, listed, measured and emptied without following a link.
#include "api/archive_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "api/api_log.h"
#include "api/api_state.h"
#include "api/plain_check.h"
#include "api/report.h"
#include "api/requests.h"
#include "api/upload_check.h"
#include "api/upload_check_codes.h"
#include "jobs/folder_removal.h"
#include "jobs/jobs.h"
#include "platform/limits.h"
#include "platform/scoped_fd.h"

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

int32_t WalkFolder(const Walk& w, ArchiveFolder& dir, const std::string& folder);

// Adds a violation to the report, growing its array when inner archives made it too small.
// 0, or kRcNoMemory.
int32_t AddViolation(const Walk& w, const OstrelResult& record) {
    if (static_cast<size_t>(*w.counter) >= *w.capacity) {
        // The report's count is set when the walk ends; until then the counter says what is kept.
        if (GrowReportEntries(w.report, *w.capacity + 1, static_cast<size_t>(*w.counter)) == nullptr)
            return kRcNoMemory;
        *w.capacity += 1;
    }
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
        const std::string name = jobs::MakeUniqueName();
        if (!MakeFolder(base) || !MakeFolder(base + "/" + kArchiveTempDir)) {
            RemoveDirectoryRecursive(base);
            return OSTREL_CANNOT_READ;
        }
        const int32_t unpacked =
            jobs::DecompressArchive(name, base, path, &w.api->stop, &nested.budget, w.api->settings.jobs);
        const std::string folder = UnpackFolderPath(base, name);
        int32_t rc = 0;
        if (UnpackUntrusted(unpacked)) {
            rc = unpacked;
        } else {
            nested.budget.bytes = BytesLeft(nested.budget.bytes, FolderBytes(folder));
            nested.budget.entries -= static_cast<uint32_t>(entries);
            ++nested.depth;
            ArchiveFolder dir;
            CheckRequest inner_archive = w.archive;
            inner_archive.path = path.c_str();
            const Walk inner{w.api, inner_archive, w.report, w.counter, w.capacity, w.nested};
            const int32_t walked = dir.Open(folder) ? WalkFolder(inner, dir, folder) : OSTREL_CANNOT_READ;
            --nested.depth;
            // An inner archive that was not unpacked or walked whole fails the outer one, after
            // its violations were recorded.
            rc = ScreeningOutcome(unpacked, walked);
        }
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

int32_t WalkFolder(const Walk& w, ArchiveFolder& dir, const std::string& folder) {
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
            case ArchiveFolder::Kind::kFile: {
                const int32_t rc = CheckMember(w, path, &key_registered);
                if (rc < 0) return rc;
                dir.RemoveFile(name);
                break;
            }
            case ArchiveFolder::Kind::kOther:
                // Not a member the unpacking writes; never opened through it.
                dir.RemoveFile(name);
                break;
            case ArchiveFolder::Kind::kGone: break;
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

int32_t CheckRecursion(OstrelAPI* api, const CheckRequest& archive, OstrelReport* report, const std::string& folder,
                       int32_t* counter, size_t capacity, NestedScreening* nested) {
    Log(kLogDebug, "[CheckRecursion] dir : %s", folder.c_str());
    ArchiveFolder dir;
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

namespace {

constexpr int kOpenFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

DIR* AsDir(void* p) { return static_cast<DIR*>(p); }

}  // namespace

ArchiveFolder::~ArchiveFolder() { Close(); }

bool ArchiveFolder::Adopt(int fd) {
    if (fd < 0) return false;
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return false;
    }
    dir_ = d;
    return true;
}

bool ArchiveFolder::Open(const std::string& path) {
    Close();
    return Adopt(open(path.c_str(), kOpenFolderFlags));
}

bool ArchiveFolder::OpenChild(const ArchiveFolder& parent, const std::string& name) {
    Close();
    if (parent.dir_ == nullptr) return false;
    return Adopt(openat(dirfd(AsDir(parent.dir_)), name.c_str(), kOpenFolderFlags));
}

bool ArchiveFolder::Next(std::string* name) {
    if (dir_ == nullptr) return false;
    const dirent* e = readdir(AsDir(dir_));
    if (e == nullptr) return false;
    *name = e->d_name;
    return true;
}

ArchiveFolder::Kind ArchiveFolder::KindOf(const std::string& name) const {
    struct stat st;
    if (dir_ == nullptr || fstatat(dirfd(AsDir(dir_)), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::kGone;
    if (S_ISDIR(st.st_mode)) return Kind::kFolder;
    if (S_ISREG(st.st_mode)) return Kind::kFile;
    return Kind::kOther;
}

bool ArchiveFolder::RemoveFile(const std::string& name) const {
    return dir_ != nullptr && unlinkat(dirfd(AsDir(dir_)), name.c_str(), 0) == 0;
}

bool ArchiveFolder::RemoveFolder(const std::string& name) const {
    return dir_ != nullptr && unlinkat(dirfd(AsDir(dir_)), name.c_str(), AT_REMOVEDIR) == 0;
}

uint64_t ArchiveFolder::SizeOf(const std::string& name) const {
    struct stat st;
    if (dir_ == nullptr || fstatat(dirfd(AsDir(dir_)), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_size < 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

int ArchiveFolder::Close() {
    if (dir_ == nullptr) return 0;
    closedir(AsDir(dir_));
    dir_ = nullptr;
    return 0;
}

namespace {

uint64_t SumFolder(ArchiveFolder& dir) {
    uint64_t total = 0;
    std::string name;
    while (dir.Next(&name)) {
        if (name == "." || name == "..") continue;
        if (dir.KindOf(name) == ArchiveFolder::Kind::kFolder) {
            ArchiveFolder sub;
            if (sub.OpenChild(dir, name)) total += SumFolder(sub);
        } else {
            total += dir.SizeOf(name);
        }
    }
    return total;
}

}  // namespace

uint64_t FolderBytes(const std::string& path) {
    ArchiveFolder dir;
    return dir.Open(path) ? SumFolder(dir) : 0;
}

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }

namespace {

constexpr int kCannotList = OSTREL_CANNOT_READ;

void LogCannotOpen(const std::string& folder) {
    Log(kLogError, "RemoveDirectoryRecursive : Can't open %s", folder.c_str());
}

}  // namespace

int RemoveDirectoryRecursive(const std::string& folder) {
    Log(kLogDebug, "[RemoveDirectoryRecursive] dir : %s", folder.c_str());
    const platform::ScopedFd dir(open(folder.c_str(), kOpenFolderFlags));
    if (dir.get() < 0) {
        LogCannotOpen(folder);
        return kCannotList;
    }
    jobs::FolderRemovalWatch watch;
    // Names the unpack never writes (dot files) stay; every entry is logged as it is met.
    watch.entry = [](const std::string& path, const std::string& name) {
        Log(kLogDebug, "Archivepath : %s\n", path.c_str());
        return name[0] != '.';
    };
    watch.folder = [](const std::string& path) { Log(kLogDebug, "[RemoveDirectoryRecursive] dir : %s", path.c_str()); };
    watch.cannot_open = LogCannotOpen;
    jobs::EmptyFolderAt(dir.get(), folder, jobs::kAnyDepth, watch);
    return rmdir(folder.c_str()) == 0 ? 0 : -1;
}

}  // namespace api
