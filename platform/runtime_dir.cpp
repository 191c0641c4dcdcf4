/*
 * Picks a folder path from the environment values or from a list of names in the temporary folder,
 * and accepts it only after MakeAndCheck has created or opened it and confirmed its type, owner
 * and mode. The three-way result steers ChooseRuntimeDir: a folder of ours is taken, another
 * user's moves the temporary-folder search on, and an unusable one ends it. *dir is written only
 * on success, while failures go through Refuse, which builds the message. ExecutableDir stands
 * apart and shares no state with this.
 */
#include "platform/runtime_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/scoped_fd.h"

namespace platform {

const char kRuntimeDirEnv[] = "TOVI_RUNTIME_DIR";

namespace {

constexpr char kSessionDirEnv[] = "XDG_RUNTIME_DIR";
constexpr char kSessionSubfolder[] = "tovi";
constexpr mode_t kRuntimeDirMode = 0700;

enum class Check { kOurs, kSomeoneElses, kUnusable };

// A lone "/" is kept; "/run/x//" becomes "/run/x".
std::string WithoutTrailingSlash(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

bool Set(const char* value) { return value != nullptr && value[0] != '\0'; }

// Makes `path` when it is missing and checks what is there through a descriptor of the folder
// itself, so that a link swapped in between cannot pass.
Check MakeAndCheck(const std::string& path, std::string* reason) {
    // Creating first and accepting EEXIST leaves no gap between a test for existence and the
    // creation. The result is kept because only a folder made by this call may have its mode
    // corrected below.
    const bool made = mkdir(path.c_str(), kRuntimeDirMode) == 0;
    if (!made && errno != EEXIST) {
        *reason = std::string("cannot be created (") + std::strerror(errno) + ")";
        return Check::kUnusable;
    }
    const uid_t me = geteuid();
    ScopedFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        // Saved now because lstat may overwrite errno before the message is built.
        const int open_error = errno;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            *reason = std::string("cannot be opened (") + std::strerror(open_error) + ")";
            return Check::kUnusable;
        }
        // Ownership is tested before type, and lstat reads a link itself, so another user's link
        // counts as someone else's and lets the search continue.
        if (st.st_uid != me) {
            *reason = "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
            return Check::kSomeoneElses;
        }
        *reason = S_ISLNK(st.st_mode)    ? "is a symbolic link"
                  : !S_ISDIR(st.st_mode) ? "is not a folder"
                                         : std::string("cannot be opened (") + std::strerror(open_error) + ")";
        return Check::kUnusable;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        *reason = std::string("cannot be examined (") + std::strerror(errno) + ")";
        return Check::kUnusable;
    }
    if (st.st_uid != me) {
        *reason = "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        return Check::kSomeoneElses;
    }
    // The umask may have taken bits from a folder made just now; one made earlier keeps its mode.
    if (made && (st.st_mode & 07777) != kRuntimeDirMode) {
        // With umask 0200 the new folder starts as 0500 and becomes 0700 here. st changes only
        // when fchmod succeeds, so a failure is caught by the next test.
        if (fchmod(fd.get(), kRuntimeDirMode) == 0) st.st_mode = (st.st_mode & ~07777) | kRuntimeDirMode;
    }
    // The match is exact and includes the special bits: 0755, 0500 and 02700 are all refused.
    if ((st.st_mode & 07777) != kRuntimeDirMode) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        *reason = std::string("has mode ") + mode + ", not 0700";
        return Check::kUnusable;
    }
    return Check::kOurs;
}

bool Refuse(const std::string& path, const std::string& reason, std::string* error) {
    if (error != nullptr) {
        *error = "runtime folder " + path + " " + reason + "; set " + kRuntimeDirEnv +
                 " to a folder of your own with mode 0700";
    }
    return false;
}

}  // namespace

bool ChooseRuntimeDir(const char* own, const char* session, const std::string& tmp, std::string* dir,
                      std::string* error) {
    std::string reason;
    std::string path;
    if (Set(own) || Set(session)) {
        path = Set(own) ? WithoutTrailingSlash(own) : WithoutTrailingSlash(session) + "/" + kSessionSubfolder;
        // A folder named by either variable has no fallbacks, so one owned by another user is
        // refused here as well.
        if (MakeAndCheck(path, &reason) != Check::kOurs) return Refuse(path, reason, error);
        *dir = path;
        return true;
    }
    const std::string base = WithoutTrailingSlash(tmp) + "/tovi-" + std::to_string(getuid());
    // Index 0 is the plain name, so uid 1000 tries tovi-1000 and then tovi-1000.1 to tovi-1000.9,
    // ten names in all.
    for (int i = 0; i <= kRuntimeDirFallbacks; ++i) {
        path = i == 0 ? base : base + "." + std::to_string(i);
        Check c = MakeAndCheck(path, &reason);
        if (c == Check::kOurs) {
            *dir = path;
            return true;
        }
        // A folder of ours that is unfit is refused, not passed over: it is where the host looks too.
        if (c == Check::kUnusable) return Refuse(path, reason, error);
    }
    // Reached only when every name belonged to another user, so one summary replaces the reason
    // for the last name.
    return Refuse(base,
                  "and its fallbacks " + base + ".1 to ." + std::to_string(kRuntimeDirFallbacks) +
                      " are all taken by other users",
                  error);
}

bool RuntimeDir(std::string* dir, std::string* error) {
    return ChooseRuntimeDir(std::getenv(kRuntimeDirEnv), std::getenv(kSessionDirEnv), "/tmp", dir, error);
}

std::string ExecutableDir() {
    char buffer[4096];
    // readlink adds no terminating null, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    std::string path(buffer, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    // A program directly in the root folder gives "/", because an empty string would mean failure.
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace platform
