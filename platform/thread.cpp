/*
 * Runs a procedure on a std::thread that first parks behind a gate. Creator and thread share one
 * State, guarded by its mutex and kept alive by a shared_ptr on both sides. CreateSuspended waits
 * for `ready`, Resume sets `open`, and Run then calls the procedure and publishes its result. The
 * destructor cancels a parked thread, joins an ended one and detaches a running one, which can
 * still write its result through its own reference.
 */
#include "platform/thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "platform/mutex.h"

namespace platform {

namespace {

// Raised in ~Thread and lowered in Run, both under the same State's mutex, so the drop cannot come
// before the rise.
std::atomic<int> g_abandoned{0};

bool NiceFor(int priority, int* nice) {
    switch (priority) {
        case kThreadPriorityLowest: *nice = 19; return true;
        case kThreadPriorityBelowNormal: *nice = 10; return true;
        case kThreadPriorityNormal: *nice = 0; return true;
        default: return false;
    }
}

int PriorityOfNice(int nice) {
    // Nice values between the steps count as the higher priority: 15 reads as below normal, 5 as
    // normal.
    if (nice >= 19) return kThreadPriorityLowest;
    if (nice >= 10) return kThreadPriorityBelowNormal;
    return kThreadPriorityNormal;
}

// On Linux a nice value set for a tid applies to that thread alone.
bool ApplyPriority(uint32_t tid, int priority) {
    int nice;
    if (!NiceFor(priority, &nice)) return false;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
}

}  // namespace

struct Thread::State {
    Procedure procedure;
    std::unique_ptr<Event> ended_event;
    std::thread thread;

    Mutex mu;
    CondVar cv;
    bool ready GUARDED_BY(mu) = false;      // id known, parked at the gate
    bool open GUARDED_BY(mu) = false;       // gate opened
    bool cancelled GUARDED_BY(mu) = false;  // owner gave up before opening
    bool ended GUARDED_BY(mu) = false;
    bool abandoned GUARDED_BY(mu) = false;
    uint32_t tid GUARDED_BY(mu) = 0;
    int priority GUARDED_BY(mu) = kThreadPriorityNormal;
    uint32_t exit_code GUARDED_BY(mu) = kThreadStillActive;
};

std::unique_ptr<Thread> Thread::CreateSuspended(Procedure procedure, int priority) {
    int unused;
    if (!procedure || !NiceFor(priority, &unused)) return nullptr;
    auto state = std::make_shared<State>();
    state->procedure = std::move(procedure);
    {
        MutexLock lock(&state->mu);  // not shared yet: held for the analysis only
        state->priority = priority;
    }
    state->ended_event = Event::Create(Event::kManualReset);
    if (!state->ended_event) return nullptr;
    try {
        state->thread = std::thread([state] { Thread::Run(state); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    {
        // The thread sets `ready` after its id and priority; without this wait Id() could still
        // return 0.
        MutexLock lock(&state->mu);
        while (!state->ready) state->cv.Wait(&state->mu);
    }
    return std::unique_ptr<Thread>(new Thread(std::move(state)));
}

void Thread::Run(const std::shared_ptr<State>& s) {
    {
        MutexLock lock(&s->mu);
        s->tid = CurrentThreadId();
        if (!ApplyPriority(s->tid, s->priority)) {
            // Keep what the thread really has (the creator's), so GetPriority does not lie.
            s->priority = PriorityOfNice(getpriority(PRIO_PROCESS, static_cast<id_t>(s->tid)));
        }
        s->ready = true;
        s->cv.NotifyAll();
        while (!s->open && !s->cancelled) s->cv.Wait(&s->mu);
        // A cancelled thread leaves without setting `ended` or the event, as its procedure never
        // ran.
        if (s->cancelled) return;
    }
    // Called without the mutex, so that queries, SetPriority and the destructor do not block while
    // the procedure runs.
    const uint32_t code = s->procedure();
    MutexLock lock(&s->mu);
    s->exit_code = code;
    s->ended = true;
    // Set while the mutex is held: a waiter woken here that asks for the exit code blocks until
    // the lock goes and then reads the final one.
    s->ended_event->Set();
    if (s->abandoned) g_abandoned.fetch_sub(1);
}

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}

Thread::~Thread() {
    bool join = true;
    {
        MutexLock lock(&state_->mu);
        if (!state_->open) {
            state_->cancelled = true;
            state_->cv.NotifyAll();
        } else if (!state_->ended) {
            // Run sets `ended` under this same mutex. Either it got there first and the join is
            // short, or it finds this flag later and takes the count back.
            state_->abandoned = true;
            g_abandoned.fetch_add(1);
            join = false;
        }
    }
    if (join) {
        state_->thread.join();
    } else {
        state_->thread.detach();  // the thread keeps the state alive through its own reference
    }
}

bool Thread::Resume() {
    MutexLock lock(&state_->mu);
    if (state_->open) return false;
    state_->open = true;
    state_->cv.NotifyAll();
    return true;
}

bool Thread::IsStarted() const {
    MutexLock lock(&state_->mu);
    return state_->open;
}

bool Thread::SetPriority(int priority) {
    MutexLock lock(&state_->mu);
    // Run needs this mutex to finish, so while `ended` is false the thread still exists and its
    // tid cannot have passed to another thread.
    if (state_->ended || !ApplyPriority(state_->tid, priority)) return false;
    state_->priority = priority;
    return true;
}

int Thread::GetPriority() const {
    MutexLock lock(&state_->mu);
    return state_->priority;
}

bool Thread::GetExitCode(uint32_t* code) const {
    if (code == nullptr) return false;
    MutexLock lock(&state_->mu);
    *code = state_->ended ? state_->exit_code : kThreadStillActive;
    return true;
}

bool Thread::HasEnded() const {
    MutexLock lock(&state_->mu);
    return state_->ended;
}

Event* Thread::EndedEvent() const { return state_->ended_event.get(); }

uint32_t Thread::Id() const {
    MutexLock lock(&state_->mu);
    return state_->tid;
}

int Thread::AbandonedRunning() { return g_abandoned.load(); }

}  // namespace platform
