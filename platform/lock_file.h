// A lock on a file held for as long as the object lives (flock). Stands in for the add-on's
// single-instance mutex and for the host's presence (platform/host_presence.h). The descriptor is
// close-on-exec, so no child inherits the lock.
#ifndef OSTREL_PLATFORM_LOCK_FILE_H
#define OSTREL_PLATFORM_LOCK_FILE_H

#include <memory>
#include <string>

namespace platform {

class LockFile {
public:
    enum Result { kLocked, kBusy, kError };

    // Creates the file (0600) if needed and tries an exclusive lock without waiting. kBusy when
    // another holder has it, or when the file exists but we may not open it (another user's);
    // kError when the file cannot be made or locked. `lock` is set only
    // for kLocked.
    static Result TryExclusive(const std::string& path, std::unique_ptr<LockFile>* lock);

    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

private:
    explicit LockFile(int fd) : fd_(fd) {}
    const int fd_;
};

}  // namespace platform

#endif
