#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/scoped_fd.h"

extern char** environ;

namespace platform {

namespace {

// Descriptors the spawn moves out of the way of 0..3 before placing the channel.
constexpr int kFirstHighFd = 10;

// Ties the spawn actions to a scope, so the early returns in Start release them. Destroy runs only
// after a successful init, because it is undefined on an uninitialised object.
class FileActions {
public:
    FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

}  // namespace

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

void EndProcessNow(int code) {
    std::fflush(nullptr);
    _exit(code);
}

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args, int channel_fd,
                         const std::vector<std::string>& extra_env, Stdio stdio) {
    if (running() || args.empty()) return false;
    FileActions actions;
    if (!actions.ok()) return false;
    // dup2 onto itself would keep close-on-exec on some C libraries, and a channel below 3 would be
    // overwritten by the child's own stdio; give it a private high number first.
    int source_fd = channel_fd;
    int moved_fd = -1;
    if (channel_fd >= 0 && channel_fd <= kChannelFd) {
        moved_fd = fcntl(channel_fd, F_DUPFD_CLOEXEC, kFirstHighFd);
        if (moved_fd < 0) return false;
        source_fd = moved_fd;
    }
    ScopedFd moved(moved_fd);
    if (source_fd >= 0 && posix_spawn_file_actions_adddup2(actions.get(), source_fd, kChannelFd) != 0) {
        return false;
    }
    // A child speaks only through its channel: a compromised decoder must not write lines into its
    // caller's output or read its caller's input.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (stdio == Stdio::kNull && posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null",
                                                                      fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0) != 0)
            return false;
    }
    if (posix_spawn_file_actions_addclosefrom_np(actions.get(), source_fd >= 0 ? kChannelFd + 1 : kChannelFd) != 0) {
        return false;
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (!extra_env.empty()) {
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            const char* eq = std::strchr(*e, '=');
            const size_t name_bytes = eq != nullptr ? static_cast<size_t>(eq - *e) + 1 : std::strlen(*e);
            bool replaced = false;
            for (const std::string& extra : extra_env) {
                replaced = replaced || extra.compare(0, name_bytes, *e, name_bytes) == 0;
            }
            if (!replaced) envp.push_back(*e);
        }
        for (const std::string& extra : extra_env) envp.push_back(const_cast<char*>(extra.c_str()));
        envp.push_back(nullptr);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), envp.empty() ? environ : envp.data()) !=
        0) {
        return false;
    }
    pid_ = pid;
    reaped_ = false;
    exit_code_ = -1;
    return true;
}

bool ChildProcess::HasEnded() {
    if (pid_ <= 0 || reaped_) return true;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            Reaped(status);
            return true;
        }
        if (r == 0) return false;
        if (errno == EINTR) continue;
        // ECHILD: not ours to wait for any more (SIGCHLD ignored); treat as gone, never signal it.
        reaped_ = true;
        return true;
    }
}

void ChildProcess::Interrupt() {
    if (pid_ > 0 && !reaped_) kill(pid_, SIGINT);
}

void ChildProcess::Kill() {
    if (pid_ <= 0 || reaped_) return;
    // Collects a child that has already finished, which keeps its own exit code and spares it the
    // signal.
    if (HasEnded()) return;
    // Not reaped yet, so the pid still names our child (at worst a zombie).
    kill(pid_, SIGKILL);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, 0);
        if (r == pid_) {
            Reaped(status);
            return;
        }
        // An interrupted wait is repeated; another failure means there is no status to collect,
        // and exit_code_ stays -1.
        if (r < 0 && errno != EINTR) break;
    }
    reaped_ = true;
}

void ChildProcess::Wait() {
    while (pid_ > 0 && !reaped_) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, 0);
        if (r == pid_) {
            Reaped(status);
        } else if (r < 0 && errno != EINTR) {
            reaped_ = true;
        }
    }
}

void ChildProcess::Reaped(int status) {
    reaped_ = true;
    // A child that calls exit(3) gives 3; one ended by SIGKILL gives -1.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platform
