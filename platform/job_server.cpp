#include "platform/job_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "platform/job_box.h"
#include "platform/job_server_wire.h"
#include "platform/limits.h"
#include "platform/process.h"

extern char** environ;

// The executor's side of the job server: the loop that forks each job it is sent.
namespace platform {

using job_wire::CurrentNice;
using job_wire::kChannelFd;
using job_wire::Request;

namespace {

void Reply(int sock, uint32_t result, pid_t pid, int pidfd) {
    job_wire::SendWithFd(sock, job_wire::EncodeReply(result, pid), pidfd);
}

bool FaultSignal(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGABRT || sig == SIGSYS ||
           sig == SIGTRAP;
}

// In the forked child: become the job the spawn would have started.
[[noreturn]] void RunChild(const Request& request, int channel, int control, pid_t server, JobEntry run_job) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != server) _exit(127);
    close(control);
    if (channel == kChannelFd) {
        if (fcntl(channel, F_SETFD, 0) != 0) _exit(127);
    } else {
        if (dup2(channel, kChannelFd) < 0) _exit(127);
        close(channel);
    }
    close_range(kChannelFd + 1, ~0U, 0);
    if (request.nice > CurrentNice()) setpriority(PRIO_PROCESS, 0, request.nice);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The job sees the library's environment of now, as a spawned one would; its caller, the one
    // it must die with, is this server.
    static std::vector<std::string> env;
    static std::vector<char*> env_ptrs;
    env = request.env;
    const std::string parent = std::string(kJobParentEnv) + "=" + std::to_string(server);
    env.erase(std::remove_if(env.begin(), env.end(),
                             [](const std::string& e) { return e.rfind(std::string(kJobParentEnv) + "=", 0) == 0; }),
              env.end());
    env.push_back(parent);
    for (auto& e : env) env_ptrs.push_back(e.data());
    env_ptrs.push_back(nullptr);
    environ = env_ptrs.data();
    static std::vector<std::string> args;
    static std::vector<char*> arg_ptrs;
    args = request.args;
    for (auto& a : args) arg_ptrs.push_back(a.data());
    arg_ptrs.push_back(nullptr);
    _exit(run_job(static_cast<int>(args.size()), arg_ptrs.data()));
}

}  // namespace

int ServeJobs(int control_fd, pid_t parent, JobEntry run_job) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) return 1;
    const pid_t self = getpid();
    std::set<pid_t> children;
    int forked = 0;
    bool taking = true;
    std::vector<uint8_t> buffer(limits::kMaxJobRequestBytes);
    auto reap = [&](bool block) {
        for (;;) {
            int status = 0;
            const pid_t pid = waitpid(-1, &status, block ? 0 : WNOHANG);
            if (pid < 0 && errno == EINTR) continue;
            if (pid <= 0) return;
            children.erase(pid);
            // A job that faulted may have been probing our layout: no job forks from it again.
            if (WIFSIGNALED(status) && FaultSignal(WTERMSIG(status))) taking = false;
            if (block) return;
        }
    };
    for (;;) {
        reap(false);
        if (forked >= limits::kJobServerMaxJobs) taking = false;
        if (!taking && control_fd >= 0) {
            close(control_fd);  // the library spawns, then starts a new server
            control_fd = -1;
        }
        if (control_fd < 0) {
            // Jobs die with us: stay until the last has ended.
            if (children.empty()) return 0;
            reap(true);
            continue;
        }
        pollfd p{control_fd, POLLIN, 0};
        const int r = poll(&p, 1, limits::kJobServerTickMs);
        if (r < 0 && errno != EINTR) {
            taking = false;
            continue;
        }
        if (r <= 0) continue;
        int channel = -1;
        const ssize_t n = job_wire::ReceiveWithFd(control_fd, &buffer, &channel);
        if (n == 0 || n == -1) {
            taking = false;  // the library closed its end, or is gone
            continue;
        }
        Request request;
        if (n < 0 || channel < 0 || !job_wire::DecodeRequest(buffer.data(), static_cast<size_t>(n), &request)) {
            if (channel >= 0) close(channel);
            Reply(control_fd, EINVAL, 0, -1);
            continue;
        }
        const pid_t pid = fork();
        if (pid == 0) RunChild(request, channel, control_fd, self, run_job);
        const int fork_error = errno;
        close(channel);  // the job holds the only write end now, so its end closes the channel
        if (pid < 0) {
            Reply(control_fd, static_cast<uint32_t>(fork_error), 0, -1);
            continue;
        }
        children.insert(pid);
        ++forked;
        const int pidfd = job_wire::OpenPidFd(pid);
        if (pidfd < 0) {
            const int error = errno;
            kill(pid, SIGKILL);  // not reaped yet, so the pid is still this child
            Reply(control_fd, static_cast<uint32_t>(error), 0, -1);
            continue;
        }
        Reply(control_fd, 0, pid, pidfd);
        close(pidfd);
    }
}

}  // namespace platform
