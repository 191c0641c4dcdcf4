// The feature check: fingerprints of two video and two audio windows of a file, sent with the
// file's identity to the server the handle selects, and the server's answer as a verdict.
#ifndef OSTREL_API_FEATURE_CHECK_H
#define OSTREL_API_FEATURE_CHECK_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/answer.h"
#include "api/framing.h"
#include "jobs/jobs.h"
#include "ostrelapi.h"
#include "platform/task_thread.h"

namespace api {

// 1 when the exchange completed (the verdict, if any, is in the record), also for a duration out
// of range; a negative code on failure: the hash step's, -300, -301, -303, or the server's own
// negative code that came with a message. Expects a live handle, a connected selected server
// and a record; a null key is sent as the empty key. Its windows run as jobs side by side,
// one per processor.
int32_t CheckByFeature(OstrelAPI* api, const char* key, const char* path, int32_t file_type, OstrelResult* record);

// The check-by-feature request: the file's identity, its duration and the fingerprint blocks,
// laid out byte for byte as the matching servers read them.

// Key length, two 24-byte hashes, size, duration, audio block length.
constexpr uint32_t kFeatureBodyFixedBytes = 4 + 24 + 24 + 8 + 4 + 4;
// The video block length field, present only for files with a video stream.
constexpr uint32_t kFeatureVideoLengthBytes = 4;

// Concatenated fingerprint entries, each an int32 length and the fingerprint bytes. Grows to
// hold both windows' entries (two 20 s video fingerprints do not fit the old 1652 bytes).
class FeatureBlock {
public:
    void AddEntry(const uint8_t* bytes, size_t n);
    uint32_t length() const { return static_cast<uint32_t>(bytes_.size()); }
    // Payload size of the entry added last; 0 while there is none.
    int32_t last_entry_size() const { return last_entry_size_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int32_t last_entry_size_ = 0;
};

struct FeatureRequestFields {
    std::string_view key;
    const char* hash1 = nullptr;  // 24 characters of Base64, sent without the terminator
    const char* hash2 = nullptr;
    uint64_t filesize = 0;
    int32_t duration_s = 0;
    bool has_video = false;  // file type 1: the video block length (and block) are sent
    const FeatureBlock* video = nullptr;
    const FeatureBlock* audio = nullptr;
};

// Length word of the request header: every body byte, count words included.
uint32_t FeatureBodyLength(const FeatureRequestFields& fields);

// The whole request (command 3) with the given server kind.
Request BuildFeatureRequest(const FeatureRequestFields& fields, int32_t server_kind);

// How the matching server's answer to a check by feature becomes a verdict code. The audio
// server's codes are the video server's plus 10000.
constexpr int32_t kFeatureMatch = 310;
constexpr int32_t kFeaturePass = 320;
constexpr int32_t kFeaturePassOther = 330;
// A server that refuses to judge the file (with a message): the file passes.
constexpr int32_t kFeatureNotJudged = -2;

// The record's code after a non-error answer (`code` is what the parser left). Only the
// selector 2 means the audio server's codes.
int32_t FeatureVerdictCode(int32_t return_code, int32_t selector, int32_t code);

// The record's code after a -2 answer: 3 on the video server, 4 on the audio server, else as is.
int32_t FeatureNotJudgedCode(int32_t selector, int32_t code);

// The fingerprint windows of one feature check as jobs side by side. The check still takes their
// results one after another, exactly as if each had run alone when its turn came; a window it
// no longer wants is given up.
struct WindowRequest {
    bool video = true;
    int32_t start_s = 0;
    int32_t length_s = 0;
    int32_t choice = 0;  // which of the file's streams of that kind (0: the one always used)
};

class WindowJobs {
public:
    // Starts up to `parallel` of the windows at once, in their order (1 = none ahead: each runs
    // when Take asks for it, as one job after another). `stop` is the caller's flag: every job
    // sees it at its next tick.
    WindowJobs(std::string path, std::vector<WindowRequest> windows, int32_t ticks, jobs::StopFlag stop, int parallel);
    // Gives up whatever still runs and waits for the helper threads.
    ~WindowJobs();
    WindowJobs(const WindowJobs&) = delete;
    WindowJobs& operator=(const WindowJobs&) = delete;

    // The result of window `index` (nothing when its job gave none), once it is there.
    std::optional<jobs::FeatureResult> Take(size_t index);
    // Window `index` is not wanted: a job that runs ends at its next tick, one not yet started
    // never starts.
    void GiveUp(size_t index);

private:
    struct Slot {
        WindowRequest request;
        std::atomic<int32_t> cancel{0};
        bool claimed = false;  // a thread has taken it (guarded by mutex_)
        bool done = false;
        std::optional<jobs::FeatureResult> result;
    };

    void Work();
    // Claims the next unclaimed window, or -1.
    long Claim();
    void Run(size_t index);

    const std::string path_;
    const int32_t ticks_;
    const jobs::StopFlag stop_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0;
    std::vector<std::unique_ptr<platform::TaskThread>> threads_;
};

// How many windows a check runs at once: one per processor, at most all of them.
int WindowParallelism(size_t windows);

namespace testing {
// Every check runs this many windows at once (0 = one per processor again).
void SetWindowParallelism(int windows);
}  // namespace testing

}  // namespace api

#endif
