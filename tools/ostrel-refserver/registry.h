// What the reference server knows: registered keys, registered content with its files (identity
// hashes, size) and their fingerprint windows, the verdicts given per file identity, the registered
// members clients found in archives, and the download log. Kept in one SQLite file, or with
// store=postgresql in PostgreSQL, shared by every server on that database (there, on the
// coordinator when sharded). Every statement binds its values.
#ifndef OSTREL_TOOLS_REFSERVER_REGISTRY_H
#define OSTREL_TOOLS_REFSERVER_REGISTRY_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/ostrel-refserver/file_identity.h"
#include "tools/ostrel-refserver/matcher.h"
#include "tools/ostrel-refserver/protocol.h"
#include "tools/ostrel-refserver/sql.h"  // SqlError, which every operation may throw
#include "tools/ostrel-refserver/window_store.h"

namespace refserver {

struct Content {
    int64_t id = 0;
    int32_t set = 0;
    std::string audio_id;  // what the audio role answers in place of the number
    std::string title;
    bool passes = false;  // known and allowed: a hash match passes, never a feature match
};

// What was last decided for a file (or a key): matched content, or passed.
struct Verdict {
    bool matched = false;
    int64_t content_id = 0;
};

struct FileListing {
    Content content;
    std::string file_name;
    FileIdentity identity;
    int64_t video_windows = 0;
    int64_t audio_windows = 0;
};

// Video windows of another rendering of a registered file (mirrored, desaturated), kept as a file
// of the same content: its name says the rendering, its identity is the file's with the rendering
// appended to the second hash, which no client's file has.
struct VariantFile {
    std::string name;
    FileIdentity identity;
    std::vector<std::pair<int32_t, VideoPrint>> videos;
};

// One interface, implemented by each store (sqlite_registry_store.h, pg_registry_store.h); failures
// throw SqlError (PgError on PostgreSQL).
class Registry {
public:
    virtual ~Registry() = default;

    // Keys.
    virtual void RegisterKey(const std::string& key, const std::string& title, const std::string& url) = 0;
    virtual bool KeyKnown(const std::string& key, std::optional<Verdict>* verdict) = 0;
    virtual void RecordKeyVerdict(const std::string& key, const Verdict& v) = 0;

    // Content, files and fingerprints (the admin side).
    virtual std::optional<Content> FindContent(int64_t id) = 0;
    virtual std::optional<Content> FindFile(const FileIdentity& id) = 0;
    // The identity of the file with row id `file_id`, if there is one.
    virtual std::optional<FileIdentity> FileIdentityOf(int64_t file_id) = 0;
    // The rendering ("mirrored", "gray") when the file with row id `file_id` holds the variant
    // windows of another file (its second hash carries it after a ':'); empty otherwise.
    std::string VariantOf(int64_t file_id);
    // Content (added or updated), one file and its windows, all or nothing; the file's id, or a
    // throw when the identity is registered already. A
    // content id of 0 takes the next free one inside that transaction (and an empty audio id
    // becomes it in decimal), so registrations running at once never share an id. `variants` go
    // in as further files of the same content, in the same transaction.
    int64_t AddEnrollment(const Content& c, const std::string& name, const FileIdentity& id, int32_t duration,
                          const std::vector<std::pair<int32_t, VideoPrint>>& videos,
                          const std::vector<std::pair<int32_t, AudioPrint>>& audios,
                          const std::vector<VariantFile>& variants = {});
    virtual std::vector<FileListing> List() = 0;
    // Every registered file (id, content) by id, and one file's windows by start: what an index
    // is built from.
    virtual std::vector<std::pair<int64_t, int64_t>> Files() = 0;
    virtual FileWindows WindowsOf(int64_t file_id, int64_t content_id) = 0;

    // Windows of all content that can be matched (passing content is left out), by file and
    // start, reloaded only when the registry changed since the last call.
    virtual const std::vector<VideoWindow>& VideoWindows() = 0;
    virtual const std::vector<AudioWindow>& AudioWindows() = 0;

    // Verdicts per file identity and role, and archive members.
    virtual void RecordJudgement(Role role, const FileIdentity& id, const Verdict& v) = 0;
    virtual std::optional<Verdict> FindJudgement(Role role, const FileIdentity& id) = 0;
    // A client's report that `member` came out of `archive`. Kept only when the member is
    // registered content (by its hashes) or the server itself matched that file on this role:
    // a report can add a violation to an archive, never a pass. True when it was kept.
    virtual bool RecordArchiveMember(Role role, const FileIdentity& archive, const FileIdentity& member) = 0;
    virtual std::vector<Content> ArchiveViolations(Role role, const FileIdentity& archive) = 0;

    virtual void LogDownload(Role role, const std::string& peer, const std::string& key) = 0;
    virtual int64_t DownloadCount() = 0;

protected:
    // The rows of one registration, written inside a transaction of the store's that rolls back
    // unless committed.
    class WriteTx {
    public:
        virtual ~WriteTx() = default;
        virtual void Commit() = 0;
    };
    // `new_id`: the registration takes the next free content id, so registrations elsewhere that
    // take one wait for this one's commit.
    virtual std::unique_ptr<WriteTx> BeginEnrollment(bool new_id) = 0;
    virtual int64_t NextContentId() = 0;
    // Added, or updated when the id is there.
    virtual void AddContent(const Content& c) = 0;
    // The new file's row id; throws when the identity is registered already.
    virtual int64_t AddFile(int64_t content_id, const std::string& name, const FileIdentity& id, int32_t duration) = 0;
    virtual void AddVideoWindow(int64_t file_id, int32_t start, const VideoPrint& p) = 0;
    virtual void AddAudioWindow(int64_t file_id, int32_t start, const AudioPrint& p) = 0;
};

// The SQLite file at `path`.
std::unique_ptr<Registry> OpenRegistry(const std::string& path);
// By the store setting: "sqlite" (the file at `path`) or "postgresql" (`pg_conninfo`); throws
// std::runtime_error for another kind or a missing connection string.
std::unique_ptr<Registry> OpenRegistry(const std::string& kind, const std::string& path,
                                       const std::string& pg_conninfo);

}  // namespace refserver

#endif
