// Waits on events (platform/event.h). The results follow the old Win32 values, because callers
// report them raw: a position 0 … count-1, kWaitTimeout or kWaitFailed.
#ifndef OSTREL_PLATFORM_WAIT_H
#define OSTREL_PLATFORM_WAIT_H

#include <cstddef>

#include "platform/event.h"
#include "platform/limits.h"

namespace platform {

constexpr int kWaitInfinite = -1;
constexpr int kWaitTimeout = 258;
constexpr int kWaitFailed = -1;

// Waits until one of `count` events (1 … limits::kMaxWaitEvents) is signalled and returns the
// lowest signalled position; an auto-reset event at that position has its signal taken. A null
// entry is never picked. timeout_ms < 0 waits without limit, 0 only looks. kWaitTimeout when the
// time ran out, kWaitFailed for a bad count or a system failure. Any thread may call it.
int WaitForAny(Event* const* events, size_t count, int timeout_ms);

// Waits until all `count` manual-reset events (1 … limits::kMaxWaitEvents, none null) are
// signalled at once: 0, kWaitTimeout or kWaitFailed (also for an auto-reset or null entry).
int WaitForAll(Event* const* events, size_t count, int timeout_ms);

// One event: 0 when it was signalled (and taken, if auto-reset), else kWaitTimeout / kWaitFailed.
inline int WaitFor(Event& event, int timeout_ms) {
    Event* one = &event;
    return WaitForAny(&one, 1, timeout_ms);
}

}  // namespace platform

#endif
