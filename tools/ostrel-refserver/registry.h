// What the reference server knows: registered keys, registered content with its files (identity
// hashes, size) and their fingerprint windows, the verdicts given per file identity, the registered
// members clients found in archives, and the download log. Kept in one SQLite file, or with
// store=postgresql in PostgreSQL, shared by every server on that database. Every statement binds
// its values.
#ifndef OSTREL_TOOLS_REFSERVER_REGISTRY_H
#define OSTREL_TOOLS_REFSERVER_REGISTRY_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/ostrel-refserver/registry_store.h"
#include "tools/ostrel-refserver/sql.h"

namespace refserver {

class Registry {
public:
    // The SQLite file at `path`.
    explicit Registry(const std::string& path);
    // By the store setting: "sqlite" (the file at `path`) or "postgresql" (`pg_conninfo`).
    Registry(const std::string& kind, const std::string& path, const std::string& pg_conninfo);

    // Keys.
    void RegisterKey(const std::string& key, const std::string& title, const std::string& url) {
        impl_->RegisterKey(key, title, url);
    }
    bool KeyKnown(const std::string& key, std::optional<Verdict>* verdict) { return impl_->KeyKnown(key, verdict); }
    void RecordKeyVerdict(const std::string& key, const Verdict& v) { impl_->RecordKeyVerdict(key, v); }

    // Content, files and fingerprints (the admin side).
    int64_t NextContentId() { return impl_->NextContentId(); }
    void AddContent(const Content& c) { impl_->AddContent(c); }
    std::optional<Content> FindContent(int64_t id) { return impl_->FindContent(id); }
    // Returns the new file's row id; throws when the identity is registered already.
    int64_t AddFile(int64_t content_id, const std::string& name, const FileIdentity& id, int32_t duration) {
        return impl_->AddFile(content_id, name, id, duration);
    }
    void AddVideoWindow(int64_t file_id, int32_t start, const VideoPrint& p) {
        impl_->AddVideoWindow(file_id, start, p);
    }
    void AddAudioWindow(int64_t file_id, int32_t start, const AudioPrint& p) {
        impl_->AddAudioWindow(file_id, start, p);
    }
    std::optional<Content> FindFile(const FileIdentity& id) { return impl_->FindFile(id); }
    // The rendering ("mirrored", "gray") when the file with row id `file_id` holds the variant
    // windows of another file (its second hash carries it after a ':'); empty otherwise.
    std::string VariantOf(int64_t file_id) {
        auto id = file_id ? impl_->FileIdentityOf(file_id) : std::nullopt;
        const size_t colon = id ? id->hash2.find(':') : std::string::npos;
        return colon == std::string::npos ? std::string() : id->hash2.substr(colon + 1);
    }
    // Content (added or updated), one file and its windows, all or nothing.
    int64_t AddEnrollment(const Content& c, const std::string& name, const FileIdentity& id, int32_t duration,
                          const std::vector<std::pair<int32_t, VideoPrint>>& videos,
                          const std::vector<std::pair<int32_t, AudioPrint>>& audios,
                          const std::vector<VariantFile>& variants = {}) {
        return impl_->AddEnrollment(c, name, id, duration, videos, audios, variants);
    }
    using Listing = FileListing;
    std::vector<Listing> List() { return impl_->List(); }
    std::vector<std::pair<int64_t, int64_t>> Files() { return impl_->Files(); }
    FileWindows WindowsOf(int64_t file_id, int64_t content_id) { return impl_->WindowsOf(file_id, content_id); }

    // Windows of all content that can be matched (passing content is left out), reloaded only
    // when the registry changed since the last call.
    const std::vector<VideoWindow>& VideoWindows() { return impl_->VideoWindows(); }
    const std::vector<AudioWindow>& AudioWindows() { return impl_->AudioWindows(); }

    // Verdicts per file identity and role, and archive members.
    void RecordJudgement(Role role, const FileIdentity& id, const Verdict& v) { impl_->RecordJudgement(role, id, v); }
    std::optional<Verdict> FindJudgement(Role role, const FileIdentity& id) { return impl_->FindJudgement(role, id); }
    // A client's report that `member` came out of `archive`. Kept only when the member is
    // registered content (by its hashes) or the server itself matched that file on this role:
    // a report can add a violation to an archive, never a pass. True when it was kept.
    bool RecordArchiveMember(Role role, const FileIdentity& archive, const FileIdentity& member) {
        return impl_->RecordArchiveMember(role, archive, member);
    }
    std::vector<Content> ArchiveViolations(Role role, const FileIdentity& archive) {
        return impl_->ArchiveViolations(role, archive);
    }

    void LogDownload(Role role, const std::string& peer, const std::string& key) {
        impl_->LogDownload(role, peer, key);
    }
    int64_t DownloadCount() { return impl_->DownloadCount(); }

private:
    std::unique_ptr<RegistryStore> impl_;
};

}  // namespace refserver

#endif
