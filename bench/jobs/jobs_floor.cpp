// Starts, loads what Taskbay loads and exits: the floor under the cost of one spawned job. With
// --fork N it forks N children that exit at once, one after another, and prints the mean ms per
// fork and wait: the floor under a job forked from a process that has the libraries loaded.
#include <archive.h>
#include <fftw3.h>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::puts(
            "Usage: jobs_floor (exits at once; links the libraries Taskbay links)\n"
            "       jobs_floor --fork N (N forks of this process, each waited for)");
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--fork") == 0) {
        const int runs = std::atoi(argv[2]);
        if (runs <= 0) return 2;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i) {
            const pid_t pid = fork();
            if (pid == 0) _exit(0);
            if (pid < 0) return 1;
            int status = 0;
            waitpid(pid, &status, 0);
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / runs;
        std::printf("fork floor: %d runs, mean %.3f ms\n", runs, ms);
        return 0;
    }
    // One call into each library keeps it linked.
    const unsigned sum = avformat_version() + avcodec_version() + avutil_version() + swscale_version() +
                         swresample_version() + static_cast<unsigned>(archive_version_number()) +
                         static_cast<unsigned>(fftwf_alignment_of(nullptr));
    return sum == 0 ? 1 : 0;
}
