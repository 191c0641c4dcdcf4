// The threads that serve one group (CEventGroup): each waits on the checker's stop event and the
// events of the group's workers and runs the handler of the one signalled. Stop ends them, giving
// them limits::kThreadReleaseWaitMs to finish; a thread that does not is reported as a possible
// deadlock and left to end with the process (this platform cannot terminate a thread).
//
// Calling order: construct -> Start(group, n) -> optionally SetLowestPriority -> ... -> Stop ->
// destroy, all from one controlling thread (never from a serving thread). Started once only.
#ifndef OSTREL_EVENTCHECKER_EVENTCHECKER_H
#define OSTREL_EVENTCHECKER_EVENTCHECKER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Common_Src/EventChecker/EventGroup.h"
#include "platform/event.h"
#include "platform/mutex.h"
#include "platform/thread.h"

class CEventChecker;

namespace EventChecking {
namespace testing {
// How long the checker's ReleaseThread waits from now on; tests shorten the shipped
// limits::kThreadReleaseWaitMs.
void SetReleaseWaitMs(CEventChecker& checker, int ms);
}  // namespace testing
}  // namespace EventChecking

class CEventChecker {
public:
    // Makes the stop event (manual-reset, unsignalled); no group, not running, normal priority.
    CEventChecker();
    // Detaches the group and closes the stop event. Does not wait for threads: Stop comes first.
    virtual ~CEventChecker();
    CEventChecker(const CEventChecker&) = delete;
    CEventChecker& operator=(const CEventChecker&) = delete;

    // Attaches `group` (a group attached before stays), sets its thread count and starts
    // `thread_count` serving threads. False for a null group or a count below 1 (no thread is
    // created), and when a thread cannot be created.
    virtual bool Start(CEventGroup* group, int thread_count) EXCLUDES(lock_);

    // ReleaseThread, then detaches the group. The result is ReleaseThread's, or false when the
    // release threw (the exception goes no further).
    virtual bool Stop() EXCLUDES(lock_);

    // Ends every serving thread: sets the stop event, waits for them up to the release wait, then
    // reports a possible deadlock for ones still running and leaves them. The group stays attached.
    // True when nothing ran or the release completed; false for a running checker without threads.
    bool ReleaseThread() EXCLUDES(lock_);

    // Creates `thread_count` serving threads at the checker's priority and starts them. False when
    // a thread cannot be created (those created so far stay listed, not started).
    bool CreateThreads(int thread_count) EXCLUDES(lock_);

    // The body of every serving thread. An exception out of a handler ends that thread alone,
    // quietly; the others go on.
    void OnChecker();

    // Puts every serving thread, and every one created later, at the lowest thread priority.
    void SetLowestPriority() EXCLUDES(lock_);

    // The priority given to threads created from now on.
    int GetPriority() const EXCLUDES(lock_);
    CEventGroup* GetGroup() const { return group_.load(); }
    bool IsRunning() const { return running_.load() != 0; }
    // Ids of the listed threads, for diagnostics and tests.
    std::vector<uint32_t> GetThreadIds() const EXCLUDES(lock_);

    // How long ReleaseThread waits; limits::kThreadReleaseWaitMs unless a test shortens it.
    int GetReleaseWaitMs() const { return release_wait_ms_; }

private:
    friend void EventChecking::testing::SetReleaseWaitMs(CEventChecker& checker, int ms);

    mutable platform::Mutex lock_;  // held for all of ReleaseThread
    std::vector<std::unique_ptr<platform::Thread>> threads_ GUARDED_BY(lock_);
    std::atomic<CEventGroup*> group_{nullptr};
    std::unique_ptr<platform::Event> stop_event_;
    std::atomic<int32_t> running_{0};
    int priority_ GUARDED_BY(lock_);
    int release_wait_ms_;
};

#endif
