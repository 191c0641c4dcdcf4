#include "platform/lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

LockFile::Result LockFile::TryExclusive(const std::string& path, std::unique_ptr<LockFile>* lock) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A lock file we may not open belongs to someone else's holder.
    if (fd < 0) return errno == EACCES ? kBusy : kError;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        close(fd);
        return e == EWOULDBLOCK ? kBusy : kError;
    }
    lock->reset(new LockFile(fd));
    return kLocked;
}

LockFile::~LockFile() { close(fd_); }

}  // namespace platform
