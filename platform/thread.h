// Threads created suspended: the thread exists (and has its id and priority) but runs its procedure
// only once Resume() opens its start gate. Priorities follow the old Win32 scale; this platform
// gives each thread its own nice value.
//
// There is no forced termination and no catching of access faults here: a thread that never ends
// is left to end with the process (see ~Thread).
#ifndef OSTREL_PLATFORM_THREAD_H
#define OSTREL_PLATFORM_THREAD_H

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/event.h"
#include "platform/process.h"  // CurrentThreadId

namespace platform {

constexpr int kThreadPriorityLowest = -2;       // nice 19
constexpr int kThreadPriorityBelowNormal = -1;  // nice 10
constexpr int kThreadPriorityNormal = 0;        // nice 0
// What GetExitCode reports for a thread that has not ended (the old STILL_ACTIVE).
constexpr uint32_t kThreadStillActive = 259;

class Thread {
public:
    using Procedure = std::function<uint32_t()>;

    // Creates the thread parked at its gate, at `priority` (a failure to apply the priority leaves
    // the thread at the creator's). Null when the system refuses a thread. Returns once the thread's
    // id is known, so Id() and SetPriority work on the suspended thread.
    static std::unique_ptr<Thread> CreateSuspended(Procedure procedure, int priority);

    // A thread that never started is cancelled and joined; one that ended is joined; one still
    // running is detached and left to end with the process (counted by AbandonedRunning()).
    // The owner must make sure nothing the procedure still uses dies before it.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Opens the gate; the procedure starts. False if it was already opened.
    bool Resume();
    bool IsStarted() const;

    // Sets the thread's priority (kThreadPriorityLowest … kThreadPriorityNormal). Raising it again
    // may need privileges the process lacks; then false and the old priority stays. False also for
    // a value outside the scale and for a thread that has ended.
    bool SetPriority(int priority);
    // The priority last applied.
    int GetPriority() const;

    // The procedure's result once it returned, kThreadStillActive before. False only when the
    // thread cannot be queried (never on this platform, but callers keep the old check).
    bool GetExitCode(uint32_t* code) const;
    bool HasEnded() const;
    // Manual-reset event set when the procedure has returned; for waits on several threads.
    Event* EndedEvent() const;

    // The thread's system-wide id, comparable with CurrentThreadId().
    uint32_t Id() const;

    // Threads whose owner let go of them while they still ran and that have not ended yet.
    static int AbandonedRunning();

private:
    struct State;
    static void Run(const std::shared_ptr<State>& state);
    explicit Thread(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace platform

#endif
