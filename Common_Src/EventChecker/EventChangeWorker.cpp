#include "Common_Src/EventChecker/EventChangeWorker.h"

#include "Common_Src/EventChecker/EventGroup.h"
#include "platform/wait.h"

CEventChangeWorker::CEventChangeWorker(CEventGroup* group) {
    InitEvent(kManualReset);
    release_ = platform::Event::Create(platform::Event::kManualReset);
    SetGroup(group);
}

CEventChangeWorker::~CEventChangeWorker() { release_.reset(); }

bool CEventChangeWorker::OnEvent() {
    CEventGroup* group = GetGroup();
    // A group no checker has started yet counts as served by one thread: nobody could release a
    // parked caller.
    const int32_t n = group != nullptr && group->GetThreadCount() > 1 ? group->GetThreadCount() : 1;
    if (n == 1) {
        if (event_) event_->Reset();
        return true;
    }
    if (released_.load()) return true;
    int32_t seen = waiting_.load();
    while (seen < n - 1) {
        if (waiting_.compare_exchange_weak(seen, seen + 1)) {
            if (release_) platform::WaitFor(*release_, platform::kWaitInfinite);
            if (waiting_.fetch_sub(1) == 1 && release_ && !released_.load()) release_->Reset();
            return true;
        }
    }
    // The last to arrive: every other serving thread is parked, so all of them have seen the change.
    if (event_) event_->Reset();
    if (release_) release_->Set();
    return true;
}

void CEventChangeWorker::ReleaseAll() {
    released_.store(true);
    if (release_) release_->Set();
}

void CEventChangeWorker::Rearm() {
    released_.store(false);
    if (release_ && waiting_.load() == 0) release_->Reset();
}
