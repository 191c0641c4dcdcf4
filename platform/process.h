// Child processes: started with posix_spawn, given no descriptor of ours except an optional
// channel as descriptor 3 (and, for jobs, /dev/null as standard input, output and error), ended with SIGKILL and always reaped, so no child outlives its owner as a
// zombie and a reaped child is never signalled.
#ifndef OSTREL_PLATFORM_PROCESS_H
#define OSTREL_PLATFORM_PROCESS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

uint32_t CurrentProcessId();
uint32_t CurrentThreadId();

// Ends this process with exit status `code` once standard I/O is flushed; no exit handler or
// static destructor runs. For a job's process once its result has gone out: tearing down some
// hundred libraries would only delay the caller's wait, as a forked job's _exit does not.
[[noreturn]] void EndProcessNow(int code);

class ChildProcess {
public:
    // The descriptor number the channel has in the child.
    static constexpr int kChannelFd = 3;

    ChildProcess() = default;
    ~ChildProcess();  // Kill()
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` (a path, not searched) with `args` as argv (args[0] included) and our
    // environment, to which `extra_env` ("NAME=value" each) is added, replacing a variable of the
    // same name. When `channel_fd` >= 0 it becomes descriptor 3 of the child; every descriptor
    // from 4 up is closed there. With Stdio::kNull descriptors 0 to 2 are /dev/null (a job speaks
    // only through its channel); kInherit leaves them ours. False when the program cannot be
    // started (nothing runs then).
    enum class Stdio { kInherit, kNull };
    bool Start(const std::string& program, const std::vector<std::string>& args, int channel_fd,
               const std::vector<std::string>& extra_env = {}, Stdio stdio = Stdio::kInherit);

    // Whether the child has ended; reaps it when it has. A wait that fails with ECHILD (the host
    // ignores SIGCHLD, so the system reaped it) counts as ended.
    bool HasEnded();
    // SIGKILL unless the child has been reaped, then waits for it. Safe to call again.
    void Kill();
    // SIGINT unless the child has been reaped: asks it to stop as Ctrl-C would.
    void Interrupt();
    // Waits until the child ends by itself and reaps it.
    void Wait();

    // The exit code of a child that exited by itself and was reaped by us (0..255), else -1 (still
    // running, killed by a signal, or reaped by the system).
    int exit_code() const { return exit_code_; }
    bool running() const { return pid_ > 0 && !reaped_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int exit_code_ = -1;

    void Reaped(int status);
};

}  // namespace platform

#endif
