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
    // Of `keys`, those AddFile noted as shared by more than kMaxPostingsPerKey postings, in any
    // order.
    virtual std::vector<uint32_t> SharedKeys(IndexKind kind, const std::vector<uint32_t>& keys) = 0;
    // Up to `limit` postings of each key, in the order asked, in no particular order within a key.
    // What to ask and what a list says is the index's (LookupPostings).
    virtual std::vector<std::vector<Posting>> Postings(IndexKind kind, const std::vector<uint32_t>& keys,
                                                       size_t limit) = 0;
    // The windows in the ranges (by file and start, not overlapping), in one go, by file and start.
    virtual std::vector<VideoWindow> VideoWindowsIn(const std::vector<WindowRange>& ranges) = 0;
    virtual std::vector<AudioWindow> AudioWindowsIn(const std::vector<WindowRange>& ranges) = 0;
};

}  // namespace refserver

#endif
