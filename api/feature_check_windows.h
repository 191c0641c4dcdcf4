// The fingerprint windows of one feature check as jobs side by side on helper threads.
#ifndef OSTREL_API_FEATURE_CHECK_WINDOWS_H
#define OSTREL_API_FEATURE_CHECK_WINDOWS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jobs/jobs.h"
#include "platform/task_thread.h"

namespace api {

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
    // Every job runs with `settings`.
    WindowJobs(std::string path, std::vector<WindowRequest> windows, int32_t ticks, jobs::StopFlag stop, int parallel,
               jobs::JobSettings settings);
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
    const jobs::JobSettings settings_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0;
    std::vector<std::unique_ptr<platform::TaskThread>> threads_;
};

// How many windows a check runs at once: `configured` (Settings::window_parallelism), or one per
// processor when it is 0; at most all of them.
int WindowParallelism(size_t windows, int configured);

}  // namespace api

#endif
