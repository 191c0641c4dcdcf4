#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "platform/job_server.h"
#include "platform/job_server_wire.h"
#include "platform/limits.h"
#include "platform/mutex.h"
#include "platform/process.h"

extern char** environ;

// The library's side of the job server: starts the server, sends it jobs, watches the jobs.
namespace platform {

using job_wire::CurrentNice;
using job_wire::kChannelFd;
using job_wire::kReplyBytes;

namespace {

// The environment `base` with `extra` ("NAME=value") in place of entries of the same names.
std::vector<std::string> WithEntries(char** base, const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = base; e != nullptr && *e != nullptr; ++e) {
        const std::string entry(*e);
        const size_t equals = entry.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = entry.substr(0, equals + 1);
        const bool replaced =
            std::any_of(extra.begin(), extra.end(), [&](const std::string& x) { return x.rfind(name, 0) == 0; });
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The process-wide client; never destroyed, since the keeper thread may outlive static
// destruction.
struct Client {
    std::atomic<pid_t> owner{0};
    Mutex mutex;
    std::string program GUARDED_BY(mutex);  // of the running server
    int sock GUARDED_BY(mutex) = -1;
    int nice GUARDED_BY(mutex) = 0;  // the server's
    bool served GUARDED_BY(mutex) = false;
    std::set<std::string> refused GUARDED_BY(mutex);  // programs that never served a job
    std::atomic<pid_t> server_pid{0};
};

Client& TheClient() {
    static Client* client = new Client();
    return *client;
}

// Spawns the server from a thread of its own that lives as long as the server: the server dies
// with the thread that started it (PR_SET_PDEATHSIG), and this thread reaps it.
bool SpawnServer(Client& client, const std::string& program, int server_end) {
    struct Start {
        Mutex mutex;
        CondVar done;
        bool finished GUARDED_BY(mutex) = false;
        bool ok GUARDED_BY(mutex) = false;
    };
    auto start = std::make_shared<Start>();
    const std::vector<std::string> args = {program, kJobServerArgument, std::to_string(kChannelFd),
                                           std::to_string(CurrentProcessId())};
    try {
        std::thread keeper([&client, start, program, args, server_end] {
            ChildProcess server;
            // Its jobs inherit these: /dev/null, so that none writes into its caller's output.
            const bool ok = server.Start(program, args, server_end, {}, ChildProcess::Stdio::kNull);
            const pid_t pid = ok ? server.pid() : 0;
            if (ok) client.server_pid.store(pid);
            {
                MutexLock lock(&start->mutex);
                start->finished = true;
                start->ok = ok;
            }
            start->done.NotifyAll();
            if (!ok) return;
            server.Wait();
            pid_t expected = pid;
            client.server_pid.compare_exchange_strong(expected, 0);
        });
        keeper.detach();
    } catch (const std::system_error&) {
        return false;
    }
    MutexLock lock(&start->mutex);
    while (!start->finished) start->done.Wait(&start->mutex);
    return start->ok;
}

void CloseServer(Client& client) REQUIRES(client.mutex) {
    if (client.sock >= 0) close(client.sock);  // the server ends once its jobs have
    client.sock = -1;
    client.served = false;
}

// The server is gone or refused to talk: one that never served is not asked again.
void LoseServer(Client& client) REQUIRES(client.mutex) {
    if (!client.served) client.refused.insert(client.program);
    CloseServer(client);
}

bool OpenServer(Client& client, const std::string& program) REQUIRES(client.mutex) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return false;
    const bool ok = SpawnServer(client, program, fds[1]);
    close(fds[1]);
    if (!ok) {
        close(fds[0]);
        return false;
    }
    client.sock = fds[0];
    client.program = program;
    client.nice = CurrentNice();
    client.served = false;
    return true;
}

}  // namespace

ForkedJob::~ForkedJob() {
    Kill();
    if (pidfd_ >= 0) close(pidfd_);
}

bool ForkedJob::HasEnded() {
    if (ended_) return true;
    pollfd p{pidfd_, POLLIN, 0};
    const int r = poll(&p, 1, 0);
    // A pidfd we cannot watch any more is treated as a child the system reaped.
    if (r > 0 || (r < 0 && errno != EINTR)) ended_ = true;
    return ended_;
}

void ForkedJob::Kill() {
    if (HasEnded()) return;
    job_wire::SignalPidFd(pidfd_, SIGKILL);
    for (;;) {
        pollfd p{pidfd_, POLLIN, 0};
        const int r = poll(&p, 1, -1);
        if (r > 0 || (r < 0 && errno != EINTR)) break;
    }
    ended_ = true;
}

void ForkedJob::Dismiss() {
    if (HasEnded()) return;
    job_wire::SignalPidFd(pidfd_, SIGKILL);
    ended_ = true;
}

std::unique_ptr<ForkedJob> StartForkedJob(const std::string& program, const std::vector<std::string>& args,
                                          int channel_fd, const std::vector<std::string>& extra_env) {
    if (args.empty() || channel_fd < 0) return nullptr;
    Client& client = TheClient();
    const pid_t self = getpid();
    pid_t first = 0;
    client.owner.compare_exchange_strong(first, self);
    // A forked copy of the library spawns: its parent's server and lock are not its own.
    if (client.owner.load() != self) return nullptr;
    MutexLock lock(&client.mutex);
    if (client.refused.count(program) != 0) return nullptr;
    if (client.sock >= 0 && client.program != program) CloseServer(client);
    if (client.sock < 0 && !OpenServer(client, program)) {
        client.refused.insert(program);
        return nullptr;
    }
    // A job may lower its priority after the fork, never raise it.
    const int nice = CurrentNice();
    if (nice < client.nice) return nullptr;

    job_wire::Request job;
    job.nice = nice;
    job.args = args;
    job.env = WithEntries(environ, extra_env);
    const std::vector<uint8_t> request = job_wire::EncodeRequest(job);
    if (request.size() > limits::kMaxJobRequestBytes) return nullptr;

    if (!job_wire::SendWithFd(client.sock, request, channel_fd)) {
        LoseServer(client);
        return nullptr;
    }
    std::vector<uint8_t> reply(kReplyBytes);
    int pidfd = -1;
    const ssize_t n = job_wire::ReceiveWithFd(client.sock, &reply, &pidfd);
    if (n != static_cast<ssize_t>(kReplyBytes)) {
        if (pidfd >= 0) close(pidfd);
        LoseServer(client);
        return nullptr;
    }
    uint32_t result = 1;
    pid_t pid = 0;
    job_wire::DecodeReply(reply, &result, &pid);
    if (result != 0 || pidfd < 0) {
        if (pidfd >= 0) close(pidfd);
        return nullptr;  // refused this job; the server stays
    }
    client.served = true;
    return std::make_unique<ForkedJob>(pidfd, pid);
}

namespace testing {
pid_t JobServerPid() { return TheClient().server_pid.load(); }
}  // namespace testing

}  // namespace platform
