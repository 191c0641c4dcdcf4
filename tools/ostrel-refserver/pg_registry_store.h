// The registry in PostgreSQL: every serve process on the database sees the others' registrations
// and verdicts. With shards these tables stay on the coordinator, the one primary all writes go to.
#ifndef OSTREL_TOOLS_REFSERVER_PG_REGISTRY_STORE_H
#define OSTREL_TOOLS_REFSERVER_PG_REGISTRY_STORE_H

#include <string>

#include "tools/ostrel-refserver/pg_sql.h"
#include "tools/ostrel-refserver/registry.h"

namespace refserver {

// Runs on a single PgSession and keeps its window lists in memory, next to the tables in the
// database.
class PgRegistryStore : public Registry {
public:
    // `conninfo` as libpq takes it; creates the tables that do not exist yet.
    explicit PgRegistryStore(const std::string& conninfo);
    ~PgRegistryStore() override;
    // The session's destructor closes its connection with PQfinish, so a connection must have one
    // owner; a copied store would share it and close it twice.
    PgRegistryStore(const PgRegistryStore&) = delete;
    PgRegistryStore& operator=(const PgRegistryStore&) = delete;

    void RegisterKey(const std::string& key, const std::string& title, const std::string& url) override;
    bool KeyKnown(const std::string& key, std::optional<Verdict>* verdict) override;
    void RecordKeyVerdict(const std::string& key, const Verdict& v) override;
    std::optional<Content> FindContent(int64_t id) override;
    std::optional<Content> FindFile(const FileIdentity& id) override;
    std::optional<FileIdentity> FileIdentityOf(int64_t file_id) override;
    std::vector<FileListing> List() override;
    std::vector<std::pair<int64_t, int64_t>> Files() override;
    FileWindows WindowsOf(int64_t file_id, int64_t content_id) override;
    // Handed out by reference, not copied, so a caller must not hold on to it past the life of the
    // store.
    const std::vector<VideoWindow>& VideoWindows() override;
    const std::vector<AudioWindow>& AudioWindows() override;
    void RecordJudgement(Role role, const FileIdentity& id, const Verdict& v) override;
    std::optional<Verdict> FindJudgement(Role role, const FileIdentity& id) override;
    bool RecordArchiveMember(Role role, const FileIdentity& archive, const FileIdentity& member) override;
    std::vector<Content> ArchiveViolations(Role role, const FileIdentity& archive) override;
    void LogDownload(Role role, const std::string& peer, const std::string& key) override;
    int64_t DownloadCount() override;

private:
    // The overrides from here to AddAudioWindow are private, yet virtual calls made through
    // Registry still reach them. The returned transaction belongs to the caller.
    std::unique_ptr<WriteTx> BeginEnrollment(bool new_id) override;
    int64_t NextContentId() override;
    void AddContent(const Content& c) override;
    int64_t AddFile(int64_t content_id, const std::string& name, const FileIdentity& id, int32_t duration) override;
    void AddVideoWindow(int64_t file_id, int32_t start, const VideoPrint& p) override;
    void AddAudioWindow(int64_t file_id, int32_t start, const AudioPrint& p) override;
    // Takes params and binary in the shape PgExec does, where a position past the end of binary
    // counts as text; the empty default thus marks no parameter as binary.
    PgResult Query(const char* sql, const std::vector<std::string>& params, const std::vector<bool>& binary = {});
    void LoadWindows();

    // PgSession::get may replace a dropped connection outside a transaction, so ask it for the
    // PGconn each time instead of keeping the pointer.
    PgSession session_;
    // These vectors are this process's own memory: a row that another process adds to the database
    // does not appear in them by itself.
    std::vector<VideoWindow> video_windows_;
    std::vector<AudioWindow> audio_windows_;
};

}  // namespace refserver

#endif
