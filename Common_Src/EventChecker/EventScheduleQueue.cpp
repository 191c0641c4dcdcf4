/*
 * Pairs a locked FIFO with one worker's event so that queued items become handler runs. Push
 * stores the item before it signals, a serving thread runs the handler, and OnAfterDispatch
 * signals again while items are left.
 */
#include "Common_Src/EventChecker/EventScheduleQueue.h"

CEventScheduleQueue::CEventScheduleQueue() = default;

CEventScheduleQueue::~CEventScheduleQueue() {
    worker_.store(nullptr);
    platform::MutexLock lock(&queue_lock_);
    items_.clear();
}

bool CEventScheduleQueue::SetWorker(CEventWorker* worker) {
    if (worker == nullptr) return false;
    CEventWorker* none = nullptr;
    // Succeeds only while no worker is designated, so one of two concurrent calls goes on.
    if (!worker_.compare_exchange_strong(none, worker)) return false;
    worker->SetGroup(this);
    if (platform::Event* event = worker->GetEvent()) event->Reset();
    const bool added = AddWorker(worker);
    if (platform::Event* event = worker->GetEvent()) event->Reset();
    return added;
}

bool CEventScheduleQueue::Push(void* item) {
    CEventWorker* worker = worker_.load();
    if (worker == nullptr || item == nullptr) return false;
    {
        platform::MutexLock lock(&queue_lock_);
        items_.push_back(item);
    }
    worker->Signal();
    return true;
}

void* CEventScheduleQueue::Pop() {
    platform::MutexLock lock(&queue_lock_);
    if (items_.empty()) return nullptr;
    void* item = items_.front();
    items_.pop_front();
    return item;
}

size_t CEventScheduleQueue::GetCount() const {
    platform::MutexLock lock(&queue_lock_);
    return items_.size();
}

bool CEventScheduleQueue::OnAfterDispatch() {
    size_t count;
    {
        platform::MutexLock lock(&queue_lock_);
        count = items_.size();
    }
    CEventWorker* worker = worker_.load();
    // Three pushes before the first wake can leave a single signal on an auto-reset event; if the
    // handler pops one item, the count of 2 raises the next wake.
    if (count != 0 && worker != nullptr) worker->Signal();
    return true;
}
