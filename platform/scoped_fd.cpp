#include "platform/scoped_fd.h"

#include <unistd.h>

namespace platform {

ScopedFd::~ScopedFd() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace platform
