// The per-user folder that holds the add-on's lock files and its local socket:
// $TOVI_RUNTIME_DIR, else $XDG_RUNTIME_DIR, else /tmp/tovi-<uid> (created 0700, checked to be ours).
#ifndef OSTREL_PLATFORM_RUNTIME_DIR_H
#define OSTREL_PLATFORM_RUNTIME_DIR_H

#include <string>

namespace platform {

// The folder without a trailing "/"; false when /tmp/tovi-<uid> cannot be made or is not a folder
// of ours that only we may enter.
bool RuntimeDir(std::string* dir);

// The folder that holds the running program, without a trailing "/"; "" when it cannot be read.
std::string ExecutableDir();

}  // namespace platform

#endif
