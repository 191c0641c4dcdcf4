// The closing state of the filter's serving thread: whether a request may still enter the
// library, and the stopping of one that is in it when the add-on shuts down.
//
// Who may do what:
//   serving thread  Enter() before a request goes into the library, Leave() once it is out; Enter
//                   refuses once Close ran. Pause() waits a reconnect's back-off, cut short by
//                   Close. IsClosing() tells a check stopped by the shutdown from a failed one.
//   main thread     Close() once, after the queue was emptied and before the serving thread is
//                   stopped: nothing enters from then on, and a request that is in is asked to
//                   stop by a stopper thread, again every kStopRepeatMs until it leaves (the stop
//                   call waits for a running check, and a check that was only starting clears the
//                   stop flag). After the serving thread's release, MayRelease() says whether
//                   what a request uses may be freed: no request in, the stopper ended, and no
//                   thread of the process abandoned while still running. When it says no, the
//                   process ends without freeing anything (the add-on's main).
//   any thread      IsClosing(), InRequest().
//
// Enter and Close are a Dekker pair on two sequentially consistent atomics: Enter stores
// in_request_ then reads closing_, Close stores closing_ then reads in_request_. At least one of
// them sees the other's store, so a request is either refused or known to the closer.
#ifndef OSTREL_ADDON_SHUTDOWN_GATE_H
#define OSTREL_ADDON_SHUTDOWN_GATE_H

#include <atomic>
#include <functional>
#include <memory>

#include "platform/event.h"
#include "platform/thread.h"

// How often a running check is asked again to stop at shutdown.
constexpr int kStopRepeatMs = 100;

class ShutdownGate {
public:
    ShutdownGate();
    ShutdownGate(const ShutdownGate&) = delete;
    ShutdownGate& operator=(const ShutdownGate&) = delete;

    // Serving thread, around each request: false (and nothing held) once closing.
    bool Enter();
    void Leave() { in_request_.store(false); }
    // Serving thread: waits up to `ms`; false when closing, before or after the wait, and when no
    // event could be made to cut the wait short.
    bool Pause(int ms);

    bool IsClosing() const { return closing_.load(); }
    bool InRequest() const { return in_request_.load(); }

    // Main thread, once. `stop_request` asks the library to stop the running check; empty when
    // there is nothing to ask (no handle).
    void Close(std::function<void()> stop_request);
    // Main thread: waits for the stopper to end; false when it is still running.
    bool FinishClosing(int wait_ms);
    // Main thread, after the serving thread's release: whether what a request uses may be freed.
    bool MayRelease(int wait_ms);

private:
    std::atomic<bool> closing_{false};
    std::atomic<bool> in_request_{false};
    // Set by Close: ends a Pause at once.
    std::unique_ptr<platform::Event> wake_;
    // Main thread only, and the stopper's own between Close and FinishClosing.
    std::function<void()> stop_request_;
    std::unique_ptr<platform::Event> stopper_pause_;
    std::unique_ptr<platform::Thread> stopper_;
};

#endif
