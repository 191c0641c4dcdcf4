// A file descriptor owned by a scope: closed when the owner goes.
#ifndef OSTREL_PLATFORM_SCOPED_FD_H
#define OSTREL_PLATFORM_SCOPED_FD_H

namespace platform {

// A negative descriptor (a failed open or dup) is owned as nothing.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd();
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace platform

#endif
