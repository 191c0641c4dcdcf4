/*
 * Uses a lock on one file in the runtime folder as the sign that the host runs. Holder and probe
 * build the path with the same function, so they meet on the same file.
 */
#include "platform/host_presence.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

const char kHostPresenceLockName[] = "ToviFrameClass.lock";

std::string HostPresencePath(const std::string& runtime_dir) { return runtime_dir + "/" + kHostPresenceLockName; }

bool HostPresent(const std::string& runtime_dir) {
    int fd = open(HostPresencePath(runtime_dir).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // Other flock errors count as no host.
    bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);  // releases the shared lock if the probe got it
    return held;
}

LockFile::Result HoldHostPresence(const std::string& runtime_dir, std::unique_ptr<LockFile>* lock) {
    return LockFile::TryExclusive(HostPresencePath(runtime_dir), lock);
}

}  // namespace platform
