// The fingerprint windows of CheckByFeature, run as jobs side by side on helper threads.
#include "api/feature_check_windows.h"

#include <algorithm>
#include <utility>

namespace api {

WindowJobs::WindowJobs(std::string path, std::vector<WindowRequest> windows, int32_t ticks, jobs::StopFlag stop,
                       int parallel, jobs::JobSettings settings)
    : path_(std::move(path)), ticks_(ticks), stop_(stop), settings_(std::move(settings)) {
    // All slots exist before the first thread starts and the vector never changes afterwards, so
    // threads may index it without the lock.
    for (const WindowRequest& w : windows) {
        slots_.push_back(std::make_unique<Slot>());
        slots_.back()->request = w;
    }
    // With 4 windows, a `parallel` of 3 starts 3 helpers and a `parallel` of 1 starts none.
    const size_t helpers = parallel > 1 ? std::min(slots_.size(), static_cast<size_t>(parallel)) : 0;
    for (size_t i = 0; i < helpers; ++i) {
        // Threads start at their creator's priority, and so do the jobs they start.
        auto thread = platform::TaskThread::Start([this] { Work(); });
        // Without a thread the rest run when Take asks for them.
        if (!thread) break;
        threads_.push_back(std::move(thread));
    }
}

// First no window can be claimed any more, then all running jobs are cancelled, and only then are
// the threads joined. Joining earlier would wait for jobs nobody wants.
WindowJobs::~WindowJobs() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        next_ = slots_.size();
    }
    for (auto& slot : slots_) slot->cancel.store(1);
    for (auto& thread : threads_) thread->Join();
}

// Skips windows that Take has claimed for itself, so each window is run once.
long WindowJobs::Claim() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (next_ < slots_.size() && slots_[next_]->claimed) ++next_;
    if (next_ >= slots_.size()) return -1;
    slots_[next_]->claimed = true;
    return static_cast<long>(next_++);
}

void WindowJobs::Work() {
    for (long index = Claim(); index >= 0; index = Claim()) Run(static_cast<size_t>(index));
}

// The caller must have claimed the slot. The job runs without the lock, otherwise the windows
// could not run side by side.
void WindowJobs::Run(size_t index) {
    Slot& slot = *slots_[index];
    std::optional<jobs::FeatureResult> result;
    // A window given up before its turn is never started.
    if (slot.cancel.load() == 0) {
        const WindowRequest& w = slot.request;
        result = w.video
                     ? jobs::VideoFront(path_, w.start_s, w.length_s, ticks_, stop_, &slot.cancel, w.choice, settings_)
                     : jobs::AudioFront(path_, w.start_s, w.length_s, ticks_, stop_, &slot.cancel, w.choice, settings_);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    slot.result = std::move(result);
    // Set even when the job was cancelled or gave nothing, or Take would wait forever.
    slot.done = true;
    changed_.notify_all();
}

// Moves the result out, so take each window only once.
std::optional<jobs::FeatureResult> WindowJobs::Take(size_t index) {
    if (index >= slots_.size()) return std::nullopt;
    Slot& slot = *slots_[index];
    bool mine = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!slot.claimed) {
            slot.claimed = true;
            mine = true;
        } else {
            changed_.wait(lock, [&] { return slot.done; });
        }
    }
    // Called after the lock is released, because Run locks the same mutex.
    if (mine) Run(index);
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(slot.result);
}

void WindowJobs::GiveUp(size_t index) {
    if (index < slots_.size()) slots_[index]->cancel.store(1);
}

// A negative `configured` counts as 0. Four windows on 8 processors give 4.
int WindowParallelism(size_t windows, int configured) {
    const size_t processors = configured > 0 ? static_cast<size_t>(configured) : platform::ProcessorCount();
    return static_cast<int>(std::min(windows, processors));
}

}  // namespace api
