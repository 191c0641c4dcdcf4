// Unnamed events: a manual-reset event stays signalled until it is reset and wakes every waiter; an
// auto-reset event wakes one waiter, which takes the signal. Several sets before a take count as one.
// Any thread may call any method; waiting is done through platform/wait.h.
#ifndef OSTREL_PLATFORM_EVENT_H
#define OSTREL_PLATFORM_EVENT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

class Event {
public:
    enum Mode { kManualReset = 0, kAutoReset = 1 };

    // A new, unsignalled event; null when the system refuses one (out of descriptors).
    static std::unique_ptr<Event> Create(Mode mode);

    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Signals the event. False only when the system refuses the signal.
    bool Set();
    // Clears a signal, if any. False only when the system refuses.
    bool Reset();
    // Whether the event is signalled now, without taking the signal. Meant for checks and tests.
    bool IsSet() const;

    Mode mode() const { return mode_; }

private:
    friend int WaitForAny(Event* const* events, size_t count, int timeout_ms);
    friend int WaitForAll(Event* const* events, size_t count, int timeout_ms);

    Event(int fd, Mode mode);
    // What a wait does on finding the event readable: an auto-reset event must win the signal (false
    // when another waiter took it first); a manual-reset event is simply seen.
    bool Take();

    const int fd_;
    const Mode mode_;
    // Orders what the setter wrote before Set() ahead of what the waker reads after its wait, in
    // terms the thread sanitizer understands (it does not see through the descriptor).
    std::atomic<uint64_t> sets_{0};
};

}  // namespace platform

#endif
