// A pre-started executor: one job server per process, started at the first job with its libraries
// loaded, single-threaded and with nothing opened; every job is a fresh child forked from it, so
// a job costs a fork instead of loading the executor's libraries again. Each job is still its own
// process: the library holds a pidfd of it, kills it at its time-out, and the server reaps it.
//
// What forked children share: the server's address layout (libraries, heap, stack), its stack
// canary and pointer guard, since fork copies them. A file that probes the layout by crashing
// jobs would learn it for every later job. So a server that sees a job die by a fault signal, or
// that has forked limits::kJobServerMaxJobs jobs, takes no further job; the next job starts a
// new server with a new layout.
//
// When no server can take a job (none could be started, it died, it refused), the caller
// spawns the executor as before.
#ifndef OSTREL_PLATFORM_JOB_SERVER_H
#define OSTREL_PLATFORM_JOB_SERVER_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace platform {

// A job forked by the server: not our child, so it is watched and signalled through a pidfd,
// which never names another process; the server reaps it.
class ForkedJob {
public:
    explicit ForkedJob(int pidfd, pid_t pid) : pidfd_(pidfd), pid_(pid) {}
    ~ForkedJob();  // Kill()
    ForkedJob(const ForkedJob&) = delete;
    ForkedJob& operator=(const ForkedJob&) = delete;

    bool HasEnded();
    // SIGKILL unless it has ended, then waits until it has.
    void Kill();
    // SIGKILL unless it has ended, without waiting: for a job whose answer is in, whose end is
    // then only the server's to reap.
    void Dismiss();
    pid_t pid() const { return pid_; }

private:
    int pidfd_;
    pid_t pid_;
    bool ended_ = false;
};

// Forks `args` (args[0] is the program, as a spawn would get it) from the job server of
// `program`, starting that server first when there is none. `channel_fd` becomes descriptor 3
// of the job, which gets our environment as it is now with `extra_env` ("NAME=value") in place of
// entries of the same names; the job's caller (kJobParentEnv) is the server that forks it. Null when no server takes the job: the
// caller spawns it. The job runs at the calling thread's priority, or is left to the caller
// when the server runs at a lower one.
std::unique_ptr<ForkedJob> StartForkedJob(const std::string& program, const std::vector<std::string>& args,
                                          int channel_fd, const std::vector<std::string>& extra_env = {});

// The server's command line: PROGRAM kJobServerArgument FD PARENT_PID.
constexpr char kJobServerArgument[] = "--job-server";

// The server's loop, in the executor: takes job requests on `control_fd` until the library
// closes it (or is gone), forking each job, which runs `run_job(argc, argv)` and exits with its
// value. Dies with `parent` (the library process). Returns the exit status for the server.
using JobEntry = int (*)(int argc, char** argv);
int ServeJobs(int control_fd, pid_t parent, JobEntry run_job);

namespace testing {
// The running job server's pid, 0 when there is none.
pid_t JobServerPid();
}  // namespace testing

}  // namespace platform

#endif
