// Runs jobs the way the library does and reports their cost.
//   bench_job [--repeat N] MODE ARG...       N jobs; prints the last result and the mean ms per job
//   bench_job --floor N PROGRAM              N spawns of PROGRAM (with a channel), waited for; mean ms
//   bench_job --box N                        N forked children that enter a media job's box and
//                                            exit, beside N that only exit: what the box adds
// MODE is GetDuration, GetFiletype, GetArchiveEntryCount (ARG: path), DecompressArchive (ARGS:
// unpack folder name, base directory, archive path), or VideoFront / AudioFront (ARGS: path, start
// and length in seconds; the fingerprint's digest is printed).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "jobs/jobs.h"
#include "platform/job_box.h"
#include "platform/limits.h"
#include "platform/job_channel.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;

int Usage(int code) {
    std::fprintf(code == 0 ? stdout : stderr,
                 "usage: bench_job [--repeat N] MODE ARG...\n"
                 "       bench_job --floor N PROGRAM\n"
                 "       bench_job --box N\n"
                 "Runs N jobs through Taskbay (or N bare spawns of PROGRAM) and prints the mean\n"
                 "milliseconds per run.\n");
    return code;
}

double MsSince(Clock::time_point start, int runs) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
}

// Mean ms of `runs` fork/exit pairs, the child entering the box first when `boxed`.
double ForkRuns(int runs, bool boxed) {
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) {
        const pid_t pid = fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            if (boxed) {
                platform::JobBoxSpec spec;
                spec.address_space_bytes = limits::kJobAddressSpaceBytes;
                spec.cpu_seconds = 10;
                spec.open_files = limits::kJobOpenFiles;
                if (!platform::TieToCaller() || !platform::EnterJobBox(spec)) _exit(1);
            }
            _exit(0);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    }
    return MsSince(start, runs);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) return Usage(argc < 2 ? 2 : 0);
    int at = 1;
    int runs = 1;
    if (std::strcmp(argv[at], "--floor") == 0) {
        if (argc != 4) return Usage(2);
        runs = std::atoi(argv[2]);
        const std::string program = argv[3];
        const auto start = Clock::now();
        for (int i = 0; i < runs; ++i) {
            platform::JobChannel channel;
            platform::ChildProcess child;
            if (!channel.Open(0) || !child.Start(program, {program}, channel.write_fd())) {
                std::fprintf(stderr, "cannot start %s\n", program.c_str());
                return 1;
            }
            channel.CloseWriteEnd();
            while (channel.Wait(1000) == platform::JobChannel::Status::kPending) {
            }
            while (!child.HasEnded()) channel.Wait(1);
        }
        std::printf("floor %.3f ms\n", MsSince(start, runs));
        return 0;
    }
    if (std::strcmp(argv[1], "--box") == 0) {
        if (argc != 3) return Usage(2);
        runs = std::atoi(argv[2]);
        if (runs < 1) return Usage(2);
        const double bare = ForkRuns(runs, false);
        const double boxed = ForkRuns(runs, true);
        if (bare < 0 || boxed < 0) {
            std::fprintf(stderr, "a child failed\n");
            return 1;
        }
        std::printf("boxed %.3f ms, bare %.3f ms, box adds %.3f ms per job\n", boxed, bare, boxed - bare);
        return 0;
    }
    if (std::strcmp(argv[at], "--repeat") == 0) {
        if (argc < 4) return Usage(2);
        runs = std::atoi(argv[at + 1]);
        at += 2;
    }
    if (runs < 1 || at >= argc) return Usage(2);
    const std::string mode = argv[at++];
    std::vector<std::string> args(argv + at, argv + argc);
    std::string hex;
    int32_t ticks = 0;
    if (mode == jobs::kModeDecompressArchive && args.size() == 3) {
        hex = jobs::EncodeThreeStrings(args[0], args[1], args[2]);
        ticks = jobs::kDecompressArchiveTicks;
    } else if (args.size() == 1 && (mode == jobs::kModeGetDuration || mode == jobs::kModeGetFiletype)) {
        hex = jobs::EncodePathArgs(args[0]);
        ticks = jobs::kGetDurationTicks;
    } else if (args.size() == 1 && mode == jobs::kModeGetArchiveEntryCount) {
        hex = jobs::EncodePathArgs(args[0]);
        ticks = jobs::kGetArchiveEntryCountTicks;
    } else if (args.size() == 3 && (mode == jobs::kModeVideoFront || mode == jobs::kModeAudioFront)) {
        const int32_t start = std::atoi(args[1].c_str()), length = std::atoi(args[2].c_str());
        const std::string range = jobs::EncodeRangeArgs(args[0], start, length);
        const int32_t feature_ticks = jobs::FeatureTicks(jobs::kDefaultFeatureTimeoutS);
        std::optional<jobs::FeatureResult> f = jobs::RunFeatureJob(mode, range, feature_ticks, nullptr);
        const auto t0 = Clock::now();
        for (int i = 0; i < runs; ++i) f = jobs::RunFeatureJob(mode, range, feature_ticks, nullptr);
        uint64_t digest = 1469598103934665603ull;
        if (f) {
            for (uint8_t b : f->bytes) digest = (digest ^ b) * 1099511628211ull;
        }
        std::printf("%s status %d, %zu bytes, digest %016llx, %.3f ms per job\n", mode.c_str(), f ? f->status : 0,
                    f ? f->bytes.size() : 0, static_cast<unsigned long long>(digest), MsSince(t0, runs));
        return f ? 0 : 1;
    } else {
        return Usage(2);
    }
    // The first job also starts the job server; it is timed on its own.
    const auto first_start = Clock::now();
    int32_t result = jobs::RunIntJob(mode, hex, ticks, nullptr);
    const double first_ms = MsSince(first_start, 1);
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) result = jobs::RunIntJob(mode, hex, ticks, nullptr);
    std::printf("%s result %d, %.3f ms per job (first job %.1f ms)\n", mode.c_str(), result, MsSince(start, runs),
                first_ms);
    return 0;
}
