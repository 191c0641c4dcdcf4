// What the job tests share: elapsed time, and counts of our descriptors and children.
#ifndef OSTREL_TESTS_JOBS_JOB_TEST_UTIL_H
#define OSTREL_TESTS_JOBS_JOB_TEST_UTIL_H

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace jobtest {

class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    long Ms() const {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start_)
                                     .count());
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

// Processes whose parent is us, zombies included.
inline int ChildProcesses() {
    const std::string self = std::to_string(getpid());
    int count = 0;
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
        count += ppid == self;
    }
    closedir(d);
    return count;
}

}  // namespace jobtest

#endif
