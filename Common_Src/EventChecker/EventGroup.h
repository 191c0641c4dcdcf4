// An ordered list of workers served by the threads of one checker (CEventChecker). Position 0 is
// always the group's own change worker; the others follow in the order they were added, which is
// also their precedence when several events are signalled at once.
//
// What a serving thread does, on every pass: SnapshotEvents under the group lock, wait on its
// stop event and the snapshot, then OnTimeout or Execute(position), then OnAfterDispatch.
#ifndef OSTREL_EVENTCHECKER_EVENTGROUP_H
#define OSTREL_EVENTCHECKER_EVENTGROUP_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Common_Src/EventChecker/EventChangeWorker.h"
#include "Common_Src/EventChecker/EventWorker.h"
#include "platform/event.h"
#include "platform/mutex.h"

class CEventGroup {
public:
    // An infinite wait timeout: serving threads never call OnTimeout.
    static constexpr int kInfinite = -1;

    // Creates the change worker (position 0); wait timeout infinite, thread count 0.
    CEventGroup();
    // Deletes the change worker; the added workers are not owned and stay. Only after the checker
    // serving the group has stopped: its threads read the list until they end.
    virtual ~CEventGroup();
    CEventGroup(const CEventGroup&) = delete;
    CEventGroup& operator=(const CEventGroup&) = delete;

    // Called by a serving thread whose wait timed out. The base returns true.
    virtual bool OnTimeout();
    // Called by a serving thread after every wake while it keeps running. The base returns true.
    virtual bool OnAfterDispatch();

    // Appends a worker that is not listed yet, sets its group, drops any signal it was given before
    // (resets its event) and sets the change event so serving threads include it from their next
    // wait. False for a worker already listed, for null and for a full group
    // (limits::kMaxGroupWorkers, the change worker included); nothing changes then. Any thread.
    bool AddWorker(CEventWorker* worker) EXCLUDES(lock_);

    // Runs OnEvent of the worker at `index` and returns its result; false for an index outside the
    // list or a worker without a group. The handler runs without the group lock. Serving threads.
    bool Execute(int index) EXCLUDES(lock_);

    // Number of listed workers, the change worker included. Any thread.
    size_t GetWorkerCount() const EXCLUDES(lock_);
    // The worker at `index`, null outside the list. Any thread.
    CEventWorker* GetWorkerAt(size_t index) const EXCLUDES(lock_);
    // Appends the event of every listed worker, in list order, to `events` (null for a worker
    // without one), all under one hold of the lock. False, with `events` unchanged, when the list
    // holds an empty slot. Serving threads.
    bool SnapshotEvents(std::vector<platform::Event*>* events) const EXCLUDES(lock_);

    CEventChangeWorker* GetChangeWorker() const { return change_worker_.get(); }

    // Milliseconds a serving thread waits before OnTimeout; kInfinite for none.
    int GetWaitTimeout() const { return wait_timeout_.load(); }
    void SetWaitTimeout(int ms) { wait_timeout_.store(ms); }

    // Threads serving the group, set by the checker's Start; the change barrier counts on it.
    int32_t GetThreadCount() const { return thread_count_.load(); }
    void SetThreadCount(int32_t count) { thread_count_.store(count); }

private:
    mutable platform::Mutex lock_;
    std::vector<CEventWorker*> workers_ GUARDED_BY(lock_);
    std::atomic<int> wait_timeout_{kInfinite};
    std::unique_ptr<CEventChangeWorker> change_worker_;
    std::atomic<int32_t> thread_count_{0};
};

#endif
