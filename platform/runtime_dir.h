// The per-user folder that holds the add-on's lock files and its local socket. Whoever can write
// in it can take the single-instance lock, fake the host's presence or listen for the host's stop
// notice first, so it must be a folder of ours that nobody else may enter.
//
// The folder is $TOVI_RUNTIME_DIR when set; else "tovi" under $XDG_RUNTIME_DIR; else
// /tmp/tovi-<uid>. When that name in /tmp is someone else's (made first by another user, or a
// link), the first of /tmp/tovi-<uid>.1 ... .<kRuntimeDirFallbacks> that is ours or that we can make
// is taken. The host and the add-on walk the same names in the same order, so they meet in the same
// folder without telling each other. Whichever way it is chosen, a missing folder is created with
// mode 0700, and the folder must then be a folder (not a link) owned by us with mode 0700.
#ifndef OSTREL_PLATFORM_RUNTIME_DIR_H
#define OSTREL_PLATFORM_RUNTIME_DIR_H

#include <string>

namespace platform {

extern const char kRuntimeDirEnv[];  // "TOVI_RUNTIME_DIR"
// Fallback names tried in /tmp after /tmp/tovi-<uid> before the folder is refused.
constexpr int kRuntimeDirFallbacks = 9;

// The folder without a trailing "/". False when it cannot be made or fails the check, with one
// line in *error (no line feed) naming the folder and the variable that chooses another.
bool RuntimeDir(std::string* dir, std::string* error);

// The same choice from given values: `own` and `session` stand for $TOVI_RUNTIME_DIR and
// $XDG_RUNTIME_DIR (null or empty: unset), `tmp` for /tmp.
bool ChooseRuntimeDir(const char* own, const char* session, const std::string& tmp, std::string* dir,
                      std::string* error);

// The folder that holds the running program, without a trailing "/"; "" when it cannot be read.
std::string ExecutableDir();

}  // namespace platform

#endif
