/*
 * Closes the held descriptor on destruction and before a move assignment replaces it; assigning to
 * itself changes nothing.
 */
#include "platform/scoped_fd.h"

#include <unistd.h>

namespace platform {

ScopedFd::~ScopedFd() {
    if (fd_ >= 0) close(fd_);
}

ScopedFd& ScopedFd::operator=(ScopedFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

}  // namespace platform
