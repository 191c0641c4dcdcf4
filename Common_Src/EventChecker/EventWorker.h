// A worker: one event and the handler that runs when a thread serving the worker's group sees the
// event signalled. Subclasses override OnEvent and usually create their event (auto-reset, so
// that one signal leads to one run) in their constructor.
#ifndef OSTREL_EVENTCHECKER_EVENTWORKER_H
#define OSTREL_EVENTCHECKER_EVENTWORKER_H

#include <atomic>
#include <memory>

#include "platform/event.h"

class CEventGroup;

class CEventWorker {
public:
    enum { kManualReset = 0, kAutoReset = 1 };

    CEventWorker();
    // Closes the event. Only after the threads serving the worker's group have stopped.
    virtual ~CEventWorker();
    CEventWorker(const CEventWorker&) = delete;
    CEventWorker& operator=(const CEventWorker&) = delete;

    // Mode 0 creates a manual-reset event, mode 1 an auto-reset one, both unsignalled; any other
    // mode creates nothing. A worker that already holds an event keeps it (a serving thread may be
    // waiting on it). Returns whether the worker holds an event. Call before the worker is added.
    virtual bool InitEvent(int mode);

    // The handler, run on a serving thread of the group; true when it did its work. The base does
    // nothing and returns false.
    virtual bool OnEvent();

    // The worker's event, or null when it has none (such a worker is never picked by a wait).
    // Signalling the worker means setting this event; any thread may do it.
    platform::Event* GetEvent() const { return event_.get(); }
    // Sets the event; false when the worker has none. Any thread.
    bool Signal();

    // The group that added the worker, null before. Set by the group (CEventGroup::AddWorker).
    CEventGroup* GetGroup() const { return group_.load(std::memory_order_acquire); }
    void SetGroup(CEventGroup* group) { group_.store(group, std::memory_order_release); }

protected:
    std::unique_ptr<platform::Event> event_;

private:
    std::atomic<CEventGroup*> group_{nullptr};
};

#endif
