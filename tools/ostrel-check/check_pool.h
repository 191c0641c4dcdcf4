// -j N: N worker processes (this program started again with --worker), each with a session of its
// own, fed one path at a time; the outcomes come back in the order the files were given.
#ifndef OSTREL_TOOLS_CHECK_CHECK_POOL_H
#define OSTREL_TOOLS_CHECK_CHECK_POOL_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/ostrel-check/check_output.h"
#include "tools/ostrel-check/check_session.h"

namespace platform {
class ChildProcess;
class MessageLink;
}  // namespace platform

namespace check {

class Pool {
public:
    Pool();
    ~Pool();  // ends and reaps every worker
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Starts `count` workers of `program`; each opens its session in the folder `work_dir`/wN.
    // False with the line to print when one cannot start or set up.
    bool Start(const std::string& program, int count, const CheckSettings& settings, std::string* error);
    // Checks `files`, calling `deliver` from this thread in file order. Stops handing out files once
    // a signal came; the files already handed out are still delivered.
    void Run(const std::vector<std::string>& files, const std::function<void(const FileOutcome&)>& deliver);
    // Passes a signal on to every worker (from the signal watcher).
    void InterruptAll();

private:
    struct Worker;
    std::mutex mutex_;  // guards the children against a signal while they are reaped
    std::vector<std::unique_ptr<Worker>> workers_;
};

// The worker's side: serves the pool through the channel descriptor until it closes. Returns the
// process's exit code.
int WorkerMain();

}  // namespace check

#endif
