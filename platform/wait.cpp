/*
 * Waits on several events by handing their descriptors to poll(). Both waits fix a steady-clock
 * deadline once and work out the time left on each round. WaitForAny returns the first ready
 * position whose signal it manages to take. WaitForAll looks at all events together, then blocks
 * on just the unsignalled ones and looks again.
 */
#include "platform/wait.h"

#include <errno.h>
#include <poll.h>

#include <chrono>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left before `deadline`, rounded up so that a wait never ends early; -1 = no limit.
int Remaining(int timeout_ms, Clock::time_point deadline) {
    if (timeout_ms < 0) return -1;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // With 0.4 ms left this gives 1, where cutting off would give 0 and a time-out too soon.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

Clock::time_point Deadline(int timeout_ms) {
    // For an unlimited wait the value is not used: Remaining returns -1 before looking at it.
    return Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
}

}  // namespace

int WaitForAny(Event* const* events, size_t count, int timeout_ms) {
    if (events == nullptr || count == 0 || count > limits::kMaxWaitEvents) return kWaitFailed;
    const auto deadline = Deadline(timeout_ms);
    pollfd fds[limits::kMaxWaitEvents];
    for (size_t i = 0; i < count; ++i) {
        fds[i].fd = events[i] != nullptr ? events[i]->fd_ : -1;  // poll skips negative descriptors
        fds[i].events = POLLIN;
    }
    for (;;) {
        const int wait_ms = Remaining(timeout_ms, deadline);
        const int ready = poll(fds, count, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return kWaitFailed;
        }
        if (ready == 0) return kWaitTimeout;
        for (size_t i = 0; i < count; ++i) {
            if (fds[i].revents & (POLLNVAL | POLLERR)) return kWaitFailed;
            // poll leaves revents at 0 for a negative descriptor, so a null entry never gets as
            // far as Take().
            if ((fds[i].revents & POLLIN) && events[i]->Take()) return static_cast<int>(i);
        }
        // Every readable auto-reset event went to another waiter: look again with the time left.
        if (wait_ms == 0) return kWaitTimeout;
    }
}

int WaitForAll(Event* const* events, size_t count, int timeout_ms) {
    if (events == nullptr || count == 0 || count > limits::kMaxWaitEvents) return kWaitFailed;
    for (size_t i = 0; i < count; ++i) {
        if (events[i] == nullptr || events[i]->mode() != Event::kManualReset) return kWaitFailed;
    }
    const auto deadline = Deadline(timeout_ms);
    pollfd all[limits::kMaxWaitEvents];
    for (size_t i = 0; i < count; ++i) all[i] = pollfd{events[i]->fd_, POLLIN, 0};
    pollfd pending[limits::kMaxWaitEvents];
    for (;;) {
        // Which are still unsignalled? Waiting only on those keeps the loop from spinning on the rest.
        int ready;
        do {
            ready = poll(all, count, 0);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) return kWaitFailed;
        size_t open = 0;
        for (size_t i = 0; i < count; ++i) {
            if (all[i].revents & (POLLNVAL | POLLERR)) return kWaitFailed;
            // With three events and only position 1 signalled, `pending` holds those of 0 and 2
            // and `open` is 2.
            if (!(all[i].revents & POLLIN)) pending[open++] = pollfd{all[i].fd, POLLIN, 0};
        }
        if (open == 0) {
            for (size_t i = 0; i < count; ++i) events[i]->Take();
            return 0;
        }
        const int wait_ms = Remaining(timeout_ms, deadline);
        // Comes after the look at all events, so a time-out of 0 still finds them if they are all
        // signalled.
        if (wait_ms == 0) return kWaitTimeout;
        do {
            ready = poll(pending, open, wait_ms);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) return kWaitFailed;
        // A wake does not end the wait by itself: an event seen as signalled before may have been
        // reset since, so the loop looks at all of them again.
        if (ready == 0 && Remaining(timeout_ms, deadline) == 0) return kWaitTimeout;
    }
}

}  // namespace platform
