// What the job tests share: elapsed time, and counts of our descriptors and children.
#ifndef OSTREL_TESTS_JOBS_JOB_TEST_UTIL_H
#define OSTREL_TESTS_JOBS_JOB_TEST_UTIL_H

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/job_server.h"

namespace jobtest {

class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    long Ms() const {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
    }

private:
    std::chrono::steady_clock::time_point start_;
};

inline int OpenDescriptors() {
    int count = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d)) count += e->d_name[0] != '.';
    closedir(d);
    return count - 1;  // the listing's own
}

// Processes whose parent is `parent`, zombies included unless `living`.
inline std::vector<std::string> ProcessesOf(pid_t parent, bool living = false) {
    const std::string self = std::to_string(parent);
    std::vector<std::string> pids;
    DIR* d = opendir("/proc");
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        // ") S PPID ..."
        std::string state, ppid;
        std::istringstream rest(line.substr(close + 1));
        rest >> state >> ppid;
        if (ppid == self && !(living && state == "Z")) pids.push_back(e->d_name);
    }
    closedir(d);
    return pids;
}

inline bool IsJobServer(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/cmdline");
    std::string program, first;
    std::getline(in, program, '\0');
    std::getline(in, first, '\0');
    return first == platform::kJobServerArgument;
}

// Job processes: our children but job servers, and the job servers' children, zombies included.
// (Our own zombie can only be a job server that its keeper thread is about to reap: the runner
// reaps a spawned job before it returns.)
inline int ChildProcesses() {
    int count = 0;
    for (const std::string& pid : ProcessesOf(getpid(), true)) {
        if (IsJobServer(pid)) {
            count += static_cast<int>(ProcessesOf(static_cast<pid_t>(std::stol(pid))).size());
        } else {
            ++count;
        }
    }
    return count;
}

// The job server reaps its jobs at its own pace (within a tick of their end): waits up to 3 s for
// the job processes to come down to `expected` and returns the count then.
inline int ChildProcessesOnceReaped(int expected) {
    int n = ChildProcesses();
    for (int i = 0; i < 300 && n > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = ChildProcesses();
    }
    return n;
}

}  // namespace jobtest

#endif
