/*
 * Keeps the ordered worker list behind one mutex and turns a wait result back into a handler call.
 * SnapshotEvents copies the events in list order, the serving thread waits on its stop event plus
 * that copy, and Execute gets the position less one. Workers are only ever appended, so a position
 * from an older snapshot still names the same worker.
 */
#include "Common_Src/EventChecker/EventGroup.h"

#include <algorithm>

#include "platform/limits.h"

CEventGroup::CEventGroup() : change_worker_(new CEventChangeWorker(this)) {
    if (platform::Event* change = change_worker_->GetEvent()) change->Reset();
    platform::MutexLock lock(&lock_);
    workers_.push_back(change_worker_.get());
}

CEventGroup::~CEventGroup() = default;

bool CEventGroup::OnTimeout() { return true; }

bool CEventGroup::OnAfterDispatch() { return true; }

bool CEventGroup::AddWorker(CEventWorker* worker) {
    if (worker == nullptr) return false;
    {
        platform::MutexLock lock(&lock_);
        if (std::find(workers_.begin(), workers_.end(), worker) != workers_.end()) return false;
        if (workers_.size() >= limits::kMaxGroupWorkers) return false;
        workers_.push_back(worker);
    }
    worker->SetGroup(this);
    if (platform::Event* event = worker->GetEvent()) event->Reset();
    // Comes after the append, so a thread woken by it finds the new worker in its next snapshot.
    change_worker_->Signal();
    return true;
}

bool CEventGroup::Execute(int index) {
    CEventWorker* worker;
    {
        platform::MutexLock lock(&lock_);
        if (index < 0 || static_cast<size_t>(index) >= workers_.size()) return false;
        // Copied out so that OnEvent runs after the lock is dropped: a handler may then call
        // AddWorker on this group.
        worker = workers_[static_cast<size_t>(index)];
    }
    if (worker == nullptr || worker->GetGroup() == nullptr) return false;
    return worker->OnEvent();
}

size_t CEventGroup::GetWorkerCount() const {
    platform::MutexLock lock(&lock_);
    return workers_.size();
}

CEventWorker* CEventGroup::GetWorkerAt(size_t index) const {
    platform::MutexLock lock(&lock_);
    return index < workers_.size() ? workers_[index] : nullptr;
}

bool CEventGroup::SnapshotEvents(std::vector<platform::Event*>* events) const {
    platform::MutexLock lock(&lock_);
    for (CEventWorker* worker : workers_) {
        if (worker == nullptr) return false;
    }
    events->reserve(events->size() + workers_.size());
    for (CEventWorker* worker : workers_) events->push_back(worker->GetEvent());
    return true;
}
