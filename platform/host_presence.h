// Whether the host client runs. The host holds an exclusive lock on "ToviFrameClass.lock" in the
// runtime folder for as long as it runs (its main window's class name); the add-on probes it.
#ifndef OSTREL_PLATFORM_HOST_PRESENCE_H
#define OSTREL_PLATFORM_HOST_PRESENCE_H

#include <memory>
#include <string>

#include "platform/lock_file.h"

namespace platform {

extern const char kHostPresenceLockName[];  // "ToviFrameClass.lock"

std::string HostPresencePath(const std::string& runtime_dir);

// True while someone holds the presence lock: a shared lock attempt fails with EWOULDBLOCK. A
// probe that gets the lock lets it go at once; a missing file means no host.
bool HostPresent(const std::string& runtime_dir);

// Taken by the host (and its simulator): kLocked while held through `lock`.
LockFile::Result HoldHostPresence(const std::string& runtime_dir, std::unique_ptr<LockFile>* lock);

}  // namespace platform

#endif
