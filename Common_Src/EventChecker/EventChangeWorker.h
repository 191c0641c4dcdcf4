// The change worker every group owns at position 0. A group sets its (manual-reset) change event
// whenever its worker list changes, which wakes every serving thread; OnEvent is the barrier that
// lets all of them pass before the event is reset, so none misses the change.
#ifndef OSTREL_EVENTCHECKER_EVENTCHANGEWORKER_H
#define OSTREL_EVENTCHECKER_EVENTCHANGEWORKER_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "Common_Src/EventChecker/EventWorker.h"

class CEventChangeWorker : public CEventWorker {
public:
    // Creates the change event and the release event, both manual-reset and unsignalled, and
    // belongs to `group` from the start. Made only by CEventGroup.
    explicit CEventChangeWorker(CEventGroup* group);
    ~CEventChangeWorker() override;

    // The change barrier, run by each serving thread woken by the change event. With one serving
    // thread it only resets the change event. With n threads, the first n-1 to arrive park until
    // the last one resets the change event and sets the release event. Always true.
    bool OnEvent() override;

    // For a group whose serving threads are being stopped: frees every thread parked in the
    // barrier and lets later arrivals through at once, since the threads they wait for may already
    // have ended. Called by the checker's release; Rearm (at the next Start) undoes it.
    void ReleaseAll();
    void Rearm();

    platform::Event* GetReleaseEvent() const { return release_.get(); }
    // Serving threads parked in the barrier now.
    int32_t GetWaiting() const { return waiting_.load(); }

private:
    std::unique_ptr<platform::Event> release_;
    std::atomic<int32_t> waiting_{0};
    std::atomic<bool> released_{false};
};

#endif
