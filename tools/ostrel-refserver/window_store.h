// Where registered fingerprint windows and their inverted index live, behind one interface so the
// embedded SQLite file and a PostgreSQL deployment (one instance or several shards) serve the same
// matching code. Postings sit on each file's timeline (quarter seconds from its start) rather than
// per window: overlapping windows of one file would otherwise index the same moment dozens of times.
#ifndef OSTREL_TOOLS_REFSERVER_WINDOW_STORE_H
#define OSTREL_TOOLS_REFSERVER_WINDOW_STORE_H

#include <cstdint>
#include <utility>
#include <vector>

#include "tools/ostrel-refserver/matcher.h"

namespace refserver {

enum class IndexKind { kVideo, kAudio };

struct Posting {
    int64_t file_id = 0;
    int32_t t = 0;  // quarter seconds from the start of the file
};

struct KeyAt {
    uint32_t key = 0;
    int32_t t = 0;
};

// Window starts (seconds) from first to last of one file.
struct WindowRange {
    int64_t file_id = 0;
    int32_t first = 0;
    int32_t last = 0;
};

// Everything the index needs of one registered file.
struct FileWindows {
    int64_t file_id = 0;
    int64_t content_id = 0;
    std::vector<std::pair<int32_t, VideoPrint>> videos;  // by start, seconds
    std::vector<std::pair<int32_t, AudioPrint>> audios;
};

// Failures throw std::runtime_error (SqlError for SQLite) with the engine's message.
class WindowStore {
public:
    virtual ~WindowStore() = default;

    // Whether the file's postings (and, where the store keeps its own copy, its windows) are in.
    virtual bool Indexed(int64_t file_id) = 0;
    // Windows and postings of one file, all or nothing; a file indexed already (by this or another
    // process) is left as it is and gives false.
    virtual bool AddFile(const FileWindows& f, const std::vector<KeyAt>& video_keys,
                         const std::vector<KeyAt>& audio_keys) = 0;
    // The postings of every key, in the order asked; a key with more than `cap` postings comes
    // back empty (it is shared by too much content to say anything).
    virtual std::vector<std::vector<Posting>> Lookup(IndexKind kind, const std::vector<uint32_t>& keys, size_t cap) = 0;
    // The windows in the ranges (which do not overlap), in one go.
    virtual std::vector<VideoWindow> VideoWindowsIn(const std::vector<WindowRange>& ranges) = 0;
    virtual std::vector<AudioWindow> AudioWindowsIn(const std::vector<WindowRange>& ranges) = 0;
};

}  // namespace refserver

#endif
