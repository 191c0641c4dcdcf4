// A group that also keeps a first-in-first-out list of items for one designated worker. Push
// signals the worker; after each wake OnAfterDispatch signals it again while items remain, so a
// worker with an auto-reset event whose handler pops one item per run works through the queue
// one item per wake. The queue never owns or frees the items: its owner empties it first.
#ifndef OSTREL_EVENTCHECKER_EVENTSCHEDULEQUEUE_H
#define OSTREL_EVENTCHECKER_EVENTSCHEDULEQUEUE_H

#include <atomic>
#include <cstddef>
#include <deque>

#include "Common_Src/EventChecker/EventGroup.h"
#include "platform/mutex.h"

class CEventScheduleQueue : public CEventGroup {
public:
    CEventScheduleQueue();
    // Forgets the designated worker and the remaining items (without freeing them).
    ~CEventScheduleQueue() override;

    // Designates the worker that processes the items and adds it to the group (dropping any signal
    // it had). False when a worker is already designated or `worker` is null (nothing changes), and
    // also when the worker was already in the list (it is designated all the same). Any thread.
    bool SetWorker(CEventWorker* worker);

    // Appends `item` and signals the designated worker. False, with the item left to the caller,
    // when no worker is designated or the item is null (Pop's "empty"). Any thread.
    bool Push(void* item) EXCLUDES(queue_lock_);

    // Removes and returns the oldest item; null when the queue is empty. Any thread.
    void* Pop() EXCLUDES(queue_lock_);

    // Items queued now. Any thread.
    size_t GetCount() const EXCLUDES(queue_lock_);

    CEventWorker* GetDesignatedWorker() const { return worker_.load(); }

    // Signals the designated worker again while items remain. Returns true.
    bool OnAfterDispatch() override EXCLUDES(queue_lock_);

private:
    mutable platform::Mutex queue_lock_;
    std::deque<void*> items_ GUARDED_BY(queue_lock_);
    std::atomic<CEventWorker*> worker_{nullptr};
};

#endif
