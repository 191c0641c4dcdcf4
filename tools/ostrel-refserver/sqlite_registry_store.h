// The embedded registry: one SQLite file, in WAL mode so servers and registrations on one machine
// may share it.
#ifndef OSTREL_TOOLS_REFSERVER_SQLITE_REGISTRY_STORE_H
#define OSTREL_TOOLS_REFSERVER_SQLITE_REGISTRY_STORE_H

#include <string>

#include "tools/ostrel-refserver/registry.h"
#include "tools/ostrel-refserver/sql.h"

namespace refserver {

class SqliteRegistryStore : public Registry {
public:
    explicit SqliteRegistryStore(const std::string& path);

    void RegisterKey(const std::string& key, const std::string& title, const std::string& url) override;
    bool KeyKnown(const std::string& key, std::optional<Verdict>* verdict) override;
    void RecordKeyVerdict(const std::string& key, const Verdict& v) override;
    std::optional<Content> FindContent(int64_t id) override;
    std::optional<Content> FindFile(const FileIdentity& id) override;
    std::optional<FileIdentity> FileIdentityOf(int64_t file_id) override;
    std::vector<FileListing> List() override;
    std::vector<std::pair<int64_t, int64_t>> Files() override;
    FileWindows WindowsOf(int64_t file_id, int64_t content_id) override;
    const std::vector<VideoWindow>& VideoWindows() override;
    const std::vector<AudioWindow>& AudioWindows() override;
    void RecordJudgement(Role role, const FileIdentity& id, const Verdict& v) override;
    std::optional<Verdict> FindJudgement(Role role, const FileIdentity& id) override;
    bool RecordArchiveMember(Role role, const FileIdentity& archive, const FileIdentity& member) override;
    std::vector<Content> ArchiveViolations(Role role, const FileIdentity& archive) override;
    void LogDownload(Role role, const std::string& peer, const std::string& key) override;
    int64_t DownloadCount() override;

private:
    std::unique_ptr<WriteTx> BeginEnrollment(bool new_id) override;
    int64_t NextContentId() override;
    void AddContent(const Content& c) override;
    int64_t AddFile(int64_t content_id, const std::string& name, const FileIdentity& id, int32_t duration) override;
    void AddVideoWindow(int64_t file_id, int32_t start, const VideoPrint& p) override;
    void AddAudioWindow(int64_t file_id, int32_t start, const AudioPrint& p) override;
    void ReloadWindowsIfChanged();

    SqlDb db_;
    // The data version the cached lists were read at.
    int64_t loaded_version_ = -1;
    // Needed beside the version because SQLite's data version does not move for commits of the
    // same connection.
    int64_t own_writes_ = 0;
    // Starts different from own_writes_ (-1 against 0), so the first request always loads,
    // whatever version the database reports.
    int64_t loaded_own_writes_ = -1;
    std::vector<VideoWindow> video_windows_;
    std::vector<AudioWindow> audio_windows_;
};

}  // namespace refserver

#endif
