#include "Common_Src/EventChecker/EventChecker.h"

#include <errno.h>

#include <chrono>

#include "platform/debug_output.h"
#include "platform/limits.h"
#include "platform/wait.h"

namespace {

constexpr char kDeadlockReport[] =
    "WARNING: [CEventChecker] Possible Deadlock detected! ThreadID: %d File: %s Line: %d\n";
constexpr char kExitCodeReport[] =
    "[WARNNING] CEventChecker::ReleaseThread()  GetExitCodeThread , [%d]ERROR [%d]Line \n";
constexpr char kExecuteReport[] = "[Warning] CEventChecker::OnChecker() Exeute Err why~~??? [%d]nCount [%d]Line \n";

// Waits for every thread's end, all within one time limit; true when all ended in time.
bool WaitAllEnded(const std::vector<std::unique_ptr<platform::Thread>>& threads, int limit_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (const auto& thread : threads) {
        // A thread whose gate never opened (its creation run failed half-way) has nothing to end.
        if (!thread->IsStarted()) continue;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        if (platform::WaitFor(*thread->EndedEvent(), wait_ms) != 0) return false;
    }
    return true;
}

}  // namespace

CEventChecker::CEventChecker()
    : stop_event_(platform::Event::Create(platform::Event::kManualReset)),
      priority_(platform::kThreadPriorityNormal),
      release_wait_ms_(limits::kThreadReleaseWaitMs) {}

CEventChecker::~CEventChecker() {
    // Serving threads use this object until they end; never leave them running on freed memory.
    bool listed;
    {
        platform::MutexLock lock(&lock_);
        listed = !threads_.empty();
    }
    if (listed) Stop();
    group_.store(nullptr);
    stop_event_.reset();
}

bool CEventChecker::Start(CEventGroup* group, int thread_count) {
    if (group == nullptr || thread_count < 1 || !stop_event_) return false;
    if (!ReleaseThread()) return false;
    CEventGroup* none = nullptr;
    group_.compare_exchange_strong(none, group);
    GetGroup()->SetThreadCount(thread_count);
    GetGroup()->GetChangeWorker()->Rearm();
    return CreateThreads(thread_count);
}

bool CEventChecker::Stop() {
    bool released;
    try {
        released = ReleaseThread();
    } catch (...) {
        // A release that fails half-way is reported as failed; it never ends the process.
        released = false;
    }
    group_.store(nullptr);
    return released;
}

bool CEventChecker::CreateThreads(int thread_count) {
    if (thread_count < 1) return false;
    std::vector<platform::Thread*> created;
    for (int i = 0; i < thread_count; ++i) {
        const int priority = GetPriority();
        auto thread = platform::Thread::CreateSuspended(
            [this] {
                // A handler that throws ends only its own thread; the others go on serving.
                try {
                    OnChecker();
                } catch (...) {
                }
                return 1u;
            },
            priority);
        if (!thread) return false;
        created.push_back(thread.get());
        platform::MutexLock lock(&lock_);
        threads_.push_back(std::move(thread));
    }
    platform::MutexLock lock(&lock_);
    for (platform::Thread* thread : created) thread->Resume();
    return true;
}

void CEventChecker::OnChecker() {
    running_.exchange(GetGroup() != nullptr ? 1 : 0);
    std::vector<platform::Event*> handles;
    while (running_.load() != 0) {
        CEventGroup* group = GetGroup();
        if (group == nullptr) {
            running_.exchange(0);
            continue;
        }
        handles.clear();
        handles.push_back(stop_event_.get());  // first, so a stop wins over every worker
        if (!group->SnapshotEvents(&handles)) {
            running_.exchange(0);
            continue;
        }
        const int r = platform::WaitForAny(handles.data(), handles.size(), group->GetWaitTimeout());
        if (r == platform::kWaitTimeout) {
            group->OnTimeout();
        } else if (r == 0) {
            running_.exchange(0);
        } else if (!group->Execute(r - 1)) {
            platform::DebugOutputFormat(kExecuteReport, r, __LINE__);
        }
        // Read once: a Stop on another thread may detach the group at any moment.
        CEventGroup* attached = GetGroup();
        if (attached != nullptr && running_.load() == 1) attached->OnAfterDispatch();
    }
}

bool CEventChecker::ReleaseThread() {
    platform::MutexLock lock(&lock_);
    if (!stop_event_) return true;
    // Listed threads are always released, even with running already 0 (a thread that ended on its
    // own clears it while the others still wait) or with no group (they end by themselves, but
    // their objects must not be let go while they still run on this checker).
    if (threads_.empty()) return GetGroup() == nullptr || running_.load() == 0;
    running_.exchange(0);
    stop_event_->Set();
    // A thread parked in the change barrier waits for the others, which now end instead of coming.
    if (CEventGroup* group = GetGroup()) group->GetChangeWorker()->ReleaseAll();
    if (!WaitAllEnded(threads_, release_wait_ms_)) {
        platform::DebugOutputFormat(kDeadlockReport, static_cast<int>(platform::CurrentThreadId()), __FILE__, __LINE__);
        for (const auto& thread : threads_) {
            uint32_t code;
            if (!thread->GetExitCode(&code)) {
                platform::DebugOutputFormat(kExitCodeReport, errno, __LINE__);
            }
            // A thread still active cannot be terminated on this platform: deleting its object below
            // leaves it to end with the process.
        }
    }
    threads_.clear();
    return true;
}

void CEventChecker::SetLowestPriority() {
    platform::MutexLock lock(&lock_);
    priority_ = platform::kThreadPriorityLowest;
    for (const auto& thread : threads_) thread->SetPriority(platform::kThreadPriorityLowest);
}

int CEventChecker::GetPriority() const {
    platform::MutexLock lock(&lock_);
    return priority_;
}

std::vector<uint32_t> CEventChecker::GetThreadIds() const {
    platform::MutexLock lock(&lock_);
    std::vector<uint32_t> ids;
    for (const auto& thread : threads_) ids.push_back(thread->Id());
    return ids;
}

namespace EventChecking {
namespace testing {

void SetReleaseWaitMs(CEventChecker& checker, int ms) { checker.release_wait_ms_ = ms; }

}  // namespace testing
}  // namespace EventChecking
