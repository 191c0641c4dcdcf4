#include "platform/job_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>

#include "platform/coding.h"
#include "platform/job_box.h"
#include "platform/limits.h"
#include "platform/mutex.h"
#include "platform/process.h"

extern char** environ;

namespace platform {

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

constexpr uint32_t kRequestMagic = 0x4f4a5331;  // "OJS1"
constexpr int kChannelFd = ChildProcess::kChannelFd;
constexpr size_t kReplyBytes = 8;

// ---- wire ----------------------------------------------------------------------------------

// Arguments and environment entries become C strings.
bool ReadCString(ByteReader* r, std::string* s) { return r->LengthPrefixed(s) && s->find('\0') == std::string::npos; }

bool ReadCStrings(ByteReader* r, std::vector<std::string>* out) {
    uint32_t count = 0;
    if (!r->U32(&count) || count > r->Left()) return false;  // every entry takes at least 4 bytes
    out->resize(count);
    for (auto& s : *out)
        if (!ReadCString(r, &s)) return false;
    return true;
}

struct Request {
    int32_t nice = 0;
    std::vector<std::string> args;
    std::vector<std::string> env;
};

bool SendWithFd(int sock, const std::vector<uint8_t>& bytes, int fd) {
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        std::memset(control, 0, sizeof control);
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    for (;;) {
        const ssize_t n = sendmsg(sock, &msg, MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(bytes.size())) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

constexpr ssize_t kCutShort = -2;

// One message and at most one descriptor (close-on-exec). The size read, 0 at the end of the
// stream, -1 on an error, kCutShort for a message larger than `bytes` (any descriptor that came
// is closed then).
ssize_t ReceiveWithFd(int sock, std::vector<uint8_t>* bytes, int* fd) {
    *fd = -1;
    iovec iov{bytes->data(), bytes->size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int received;
            std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
            if (*fd < 0) {
                *fd = received;
            } else {
                close(received);
            }
        }
    }
    if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
        return kCutShort;
    }
    return n;
}

// Through syscall(): the C library's declarations of these lack C linkage for C++.
int OpenPidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int SignalPidFd(int pidfd, int sig) { return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

int CurrentNice() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()));
    return errno != 0 ? 0 : nice;
}

// ---- library side --------------------------------------------------------------------------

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
    SignalPidFd(pidfd_, SIGKILL);
    for (;;) {
        pollfd p{pidfd_, POLLIN, 0};
        const int r = poll(&p, 1, -1);
        if (r > 0 || (r < 0 && errno != EINTR)) break;
    }
    ended_ = true;
}

void ForkedJob::Dismiss() {
    if (HasEnded()) return;
    SignalPidFd(pidfd_, SIGKILL);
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

    std::vector<uint8_t> request;
    PutFixed32(&request, kRequestMagic);
    PutFixed32(&request, static_cast<uint32_t>(nice));
    PutFixed32(&request, static_cast<uint32_t>(args.size()));
    for (const auto& a : args) PutLengthPrefixed(&request, a);
    std::vector<std::string> env = WithEntries(environ, extra_env);
    PutFixed32(&request, static_cast<uint32_t>(env.size()));
    for (const auto& e : env) PutLengthPrefixed(&request, e);
    if (request.size() > limits::kMaxJobRequestBytes) return nullptr;

    if (!SendWithFd(client.sock, request, channel_fd)) {
        LoseServer(client);
        return nullptr;
    }
    std::vector<uint8_t> reply(kReplyBytes);
    int pidfd = -1;
    const ssize_t n = ReceiveWithFd(client.sock, &reply, &pidfd);
    if (n != static_cast<ssize_t>(kReplyBytes)) {
        if (pidfd >= 0) close(pidfd);
        LoseServer(client);
        return nullptr;
    }
    ByteReader r(reply.data(), reply.size());
    uint32_t result = 1, pid = 0;
    r.U32(&result);
    r.U32(&pid);
    if (result != 0 || pidfd < 0) {
        if (pidfd >= 0) close(pidfd);
        return nullptr;  // refused this job; the server stays
    }
    client.served = true;
    return std::make_unique<ForkedJob>(pidfd, static_cast<pid_t>(pid));
}

// ---- server side ---------------------------------------------------------------------------

namespace {

bool ParseRequest(const std::vector<uint8_t>& bytes, size_t n, Request* request) {
    ByteReader r(bytes.data(), n);
    uint32_t magic = 0, nice = 0;
    if (!r.U32(&magic) || magic != kRequestMagic || !r.U32(&nice)) return false;
    request->nice = static_cast<int32_t>(nice);
    return ReadCStrings(&r, &request->args) && !request->args.empty() && ReadCStrings(&r, &request->env) && r.AtEnd();
}

void Reply(int sock, uint32_t result, pid_t pid, int pidfd) {
    std::vector<uint8_t> bytes;
    PutFixed32(&bytes, result);
    PutFixed32(&bytes, static_cast<uint32_t>(pid));
    SendWithFd(sock, bytes, pidfd);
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
        const ssize_t n = ReceiveWithFd(control_fd, &buffer, &channel);
        if (n == 0 || n == -1) {
            taking = false;  // the library closed its end, or is gone
            continue;
        }
        Request request;
        if (n < 0 || channel < 0 || !ParseRequest(buffer, static_cast<size_t>(n), &request)) {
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
        const int pidfd = OpenPidFd(pid);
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

namespace testing {
pid_t JobServerPid() { return TheClient().server_pid.load(); }
}  // namespace testing

}  // namespace platform
