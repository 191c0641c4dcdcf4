#include "platform/event.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

// An eventfd holds the signal: its counter is non-zero while the event is set. Reading it (not in
// semaphore mode) empties the counter in one step, which is what taking an auto-reset signal is.

std::unique_ptr<Event> Event::Create(Mode mode) {
    if (mode != kManualReset && mode != kAutoReset) return nullptr;
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return nullptr;
    return std::unique_ptr<Event>(new Event(fd, mode));
}

Event::Event(int fd, Mode mode) : fd_(fd), mode_(mode) {}

Event::~Event() { close(fd_); }

bool Event::Set() {
    sets_.fetch_add(1, std::memory_order_release);
    const uint64_t one = 1;
    for (;;) {
        if (write(fd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) return true;
        if (errno == EINTR) continue;
        // EAGAIN: the counter is at its ceiling, so the event is already signalled.
        return errno == EAGAIN;
    }
}

bool Event::Reset() {
    uint64_t value;
    for (;;) {
        if (read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) return true;
        if (errno == EINTR) continue;
        return errno == EAGAIN;  // nothing to clear
    }
}

bool Event::IsSet() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

bool Event::Take() {
    if (mode_ == kAutoReset) {
        uint64_t value;
        ssize_t n;
        do {
            n = read(fd_, &value, sizeof value);
        } while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(sizeof value)) return false;
    }
    sets_.load(std::memory_order_acquire);
    return true;
}

}  // namespace platform
