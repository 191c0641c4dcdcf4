// Command-line driver for the video benchmarks (see run.sh): one fingerprint extraction per
// process for timing and peak memory, and the share of equal bits between two files' blocks.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "media/media.h"
#include "media/video_windows.h"

namespace {

using bench::ParseInt;

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: bench_video extract FILE [START LENGTH]\n"
                 "       bench_video stability FILE_A FILE_B LENGTH START[:START_B]...\n"
                 "       bench_video windows FILE [STRIDE]\n"
                 "       bench_video pass FILE [STRIDE]\n"
                 "\n"
                 "extract    computes the video fingerprint of FILE from START (default 0) for LENGTH\n"
                 "           seconds (default 20) and prints its sample count, time and peak memory.\n"
                 "stability  compares the fingerprints of FILE_A and FILE_B over LENGTH seconds from\n"
                 "           each START (FILE_B from START_B when given) and prints the share of equal\n"
                 "           bits of blocks A and B.\n"
                 "windows    one line per 20 s window from 0 every STRIDE seconds (default 1) while\n"
                 "           the window lies in the file: start, sample count and digest.\n"
                 "pass       the same windows from one decode of the file; a window the decode cannot\n"
                 "           vouch for is marked \"alone\"; then its time and peak memory.\n");
}

int32_t Samples(const media::Front& f) {
    if (f.status != 1 || f.bytes.size() < 12) return 0;
    int32_t n;
    std::memcpy(&n, f.bytes.data() + 8, 4);
    return n;
}

// FNV-1a of the fingerprint bytes: equal digests across thread counts and executors show that
// nothing changed.
uint64_t Digest(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

long PeakKiB() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

int Extract(int argc, char** argv) {
    int start = 0, length = 20;
    if (argc != 3 && argc != 5) return Usage(stderr), 2;
    if (argc == 5 && (!ParseInt(argv[3], &start) || !ParseInt(argv[4], &length))) return Usage(stderr), 2;
    const auto t0 = std::chrono::steady_clock::now();
    const media::Front front = media::ExtractVideoFront(argv[2], start, length);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("status %d, %d samples, %zu bytes, digest %016llx, %.1f ms, peak %.1f MB\n", front.status,
                Samples(front), front.bytes.size(), static_cast<unsigned long long>(Digest(front.bytes)), ms,
                PeakKiB() / 1024.0);
    return front.status == 1 ? 0 : 1;
}

int EqualBits(const uint8_t* a, const uint8_t* b, size_t bytes) {
    int equal = 0;
    for (size_t i = 0; i < bytes; ++i) equal += 8 - __builtin_popcount(static_cast<unsigned>(a[i] ^ b[i]));
    return equal;
}

int Stability(int argc, char** argv) {
    int length = 0;
    if (argc < 6 || !ParseInt(argv[4], &length)) return Usage(stderr), 2;
    long equal_a = 0, equal_b = 0, bits = 0;
    for (int i = 5; i < argc; ++i) {
        std::string arg = argv[i];
        const size_t colon = arg.find(':');
        int start, start_b;
        if (!ParseInt(arg.substr(0, colon).c_str(), &start)) return Usage(stderr), 2;
        start_b = start;
        if (colon != std::string::npos && !ParseInt(arg.substr(colon + 1).c_str(), &start_b)) return Usage(stderr), 2;
        const media::Front a = media::ExtractVideoFront(argv[2], start, length);
        const media::Front b = media::ExtractVideoFront(argv[3], start_b, length);
        const int32_t na = Samples(a), nb = Samples(b), n = na < nb ? na : nb;
        if (n == 0) {
            std::printf("start %d: no fingerprint (status %d / %d)\n", start, a.status, b.status);
            continue;
        }
        const int ea = EqualBits(&a.bytes[52], &b.bytes[52], 8 * static_cast<size_t>(n));
        const int eb = EqualBits(&a.bytes[52 + 8 * na], &b.bytes[52 + 8 * nb], 8 * static_cast<size_t>(n));
        std::printf("start %4d: %d samples, equal bits A %.2f %%, B %.2f %%\n", start, n, 100.0 * ea / (64.0 * n),
                    100.0 * eb / (64.0 * n));
        equal_a += ea;
        equal_b += eb;
        bits += 64L * n;
    }
    if (bits > 0)
        std::printf("overall: equal bits A %.2f %%, B %.2f %%\n", 100.0 * equal_a / bits, 100.0 * equal_b / bits);
    return bits > 0 ? 0 : 1;
}

int Windows(int argc, char** argv) {
    int stride = 1;
    if (argc != 3 && argc != 4) return Usage(stderr), 2;
    if (argc == 4 && (!ParseInt(argv[3], &stride) || stride < 1)) return Usage(stderr), 2;
    const int32_t duration = media::GetMediaDuration(argv[2]);
    if (std::strcmp(argv[1], "pass") == 0) {
        std::vector<int32_t> starts;
        for (int32_t s = 0; s == 0 || s + 5 <= duration; s += stride) starts.push_back(s);
        const auto t0 = std::chrono::steady_clock::now();
        const media::VideoWindows w = media::ExtractVideoWindows(argv[2], starts, 20);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        for (size_t i = 0; i < w.fronts.size(); ++i)
            std::printf("%d %d %016llx%s\n", starts[i], Samples(w.fronts[i]),
                        static_cast<unsigned long long>(Digest(w.fronts[i].bytes)), w.alone[i] ? " alone" : "");
        std::fprintf(stderr, "status %d, %zu windows, %.1f ms, peak %.1f MB\n", w.status, w.fronts.size(), ms,
                     PeakKiB() / 1024.0);
        return w.status == 1 ? 0 : 1;
    }
    for (int32_t s = 0; s == 0 || s + 5 <= duration; s += stride) {
        const media::Front front = media::ExtractVideoFront(argv[2], s, 20);
        std::printf("%d %d %016llx\n", s, Samples(front), static_cast<unsigned long long>(Digest(front.bytes)));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        Usage(stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "extract") == 0) return Extract(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "stability") == 0) return Stability(argc, argv);
    if (argc >= 2 && (std::strcmp(argv[1], "windows") == 0 || std::strcmp(argv[1], "pass") == 0))
        return Windows(argc, argv);
    Usage(stderr);
    return 2;
}
