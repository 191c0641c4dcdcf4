// A file descriptor owned by a scope: closed when the owner goes.
#ifndef OSTREL_PLATFORM_SCOPED_FD_H
#define OSTREL_PLATFORM_SCOPED_FD_H

namespace platform {

// A negative descriptor (a failed open or dup) is owned as nothing. Moving hands the descriptor
// over; the source then owns nothing.
class ScopedFd {
public:
    explicit ScopedFd(int fd = -1) : fd_(fd) {}
    ~ScopedFd();
    ScopedFd(ScopedFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ScopedFd& operator=(ScopedFd&& other) noexcept;
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace platform

#endif
