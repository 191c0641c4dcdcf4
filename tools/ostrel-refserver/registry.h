// What the reference server knows, kept in one SQLite file: registered keys, registered content
// with its files (identity hashes, size) and their fingerprint windows, the verdicts given per
// file identity, the registered members clients found in archives, and the download log. Every statement binds its values.
#ifndef OSTREL_TOOLS_REFSERVER_REGISTRY_H
#define OSTREL_TOOLS_REFSERVER_REGISTRY_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_identity.h"
#include "matcher.h"
#include "protocol.h"
#include "sql.h"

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

class Registry {
public:
    explicit Registry(const std::string& path);

    // Keys.
    void RegisterKey(const std::string& key, const std::string& title, const std::string& url);
    bool KeyKnown(const std::string& key, std::optional<Verdict>* verdict);
    void RecordKeyVerdict(const std::string& key, const Verdict& v);

    // Content, files and fingerprints (the admin side).
    int64_t NextContentId();
    void AddContent(const Content& c);
    std::optional<Content> FindContent(int64_t id);
    // Returns the new file's row id; throws when the identity is registered already.
    int64_t AddFile(int64_t content_id, const std::string& name, const FileIdentity& id, int32_t duration);
    void AddVideoWindow(int64_t file_id, int32_t start, const VideoPrint& p);
    void AddAudioWindow(int64_t file_id, int32_t start, const AudioPrint& p);
    std::optional<Content> FindFile(const FileIdentity& id);
    // Content (added or updated), one file and its windows, all or nothing.
    int64_t AddEnrollment(const Content& c, const std::string& name, const FileIdentity& id, int32_t duration,
                          const std::vector<std::pair<int32_t, VideoPrint>>& videos,
                          const std::vector<std::pair<int32_t, AudioPrint>>& audios);
    struct Listing {
        Content content;
        std::string file_name;
        FileIdentity identity;
        int64_t video_windows = 0;
        int64_t audio_windows = 0;
    };
    std::vector<Listing> List();

    // Windows of all content that can be matched (passing content is left out), reloaded only
    // when the file changed since the last call.
    const std::vector<VideoWindow>& VideoWindows();
    const std::vector<AudioWindow>& AudioWindows();

    // Verdicts per file identity and role, and archive members.
    void RecordJudgement(Role role, const FileIdentity& id, const Verdict& v);
    std::optional<Verdict> FindJudgement(Role role, const FileIdentity& id);
    // A client's report that `member` came out of `archive`. Kept only when the member is
    // registered content (by its hashes) or the server itself matched that file on this role:
    // a report can add a violation to an archive, never a pass. True when it was kept.
    bool RecordArchiveMember(Role role, const FileIdentity& archive, const FileIdentity& member);
    std::vector<Content> ArchiveViolations(Role role, const FileIdentity& archive);

    void LogDownload(Role role, const std::string& peer, const std::string& key);
    int64_t DownloadCount();

private:
    void ReloadWindowsIfChanged();

    SqlDb db_;
    int64_t loaded_version_ = -1;
    int64_t own_writes_ = 0;
    int64_t loaded_own_writes_ = -1;
    std::vector<VideoWindow> video_windows_;
    std::vector<AudioWindow> audio_windows_;
};

}  // namespace refserver

#endif
