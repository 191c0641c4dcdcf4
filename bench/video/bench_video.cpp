// Command-line driver for the video benchmarks (see run.sh): one fingerprint extraction per
// process for timing and peak memory, and the share of equal bits between two files' blocks.
#include <sys/resource.h>

#include <algorithm>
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

// Goes to standard output when help was asked for and to standard error when a command line is
// refused. The refusing callers write "return Usage(stderr), 2", where the comma operator prints
// the text first and then yields exit code 2.
void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: bench_video extract FILE [START LENGTH]\n"
                 "       bench_video stability FILE_A FILE_B LENGTH START[:START_B]...\n"
                 "       bench_video windows FILE [STRIDE]\n"
                 "       bench_video pass FILE [STRIDE [RENDERINGS]]\n"
                 "\n"
                 "extract    computes the video fingerprint of FILE from START (default 0) for LENGTH\n"
                 "           seconds (default 20) and prints its sample count, time and peak memory.\n"
                 "stability  compares the fingerprints of FILE_A and FILE_B over LENGTH seconds from\n"
                 "           each START (FILE_B from START_B when given) and prints the share of equal\n"
                 "           bits of blocks A and B.\n"
                 "windows    one line per 20 s window from 0 every STRIDE seconds (default 1) while\n"
                 "           the window lies in the file: start, sample count and digest.\n"
                 "pass       the same windows from one decode of the file; a window the decode cannot\n"
                 "           vouch for is marked \"alone\"; then its time and peak memory. RENDERINGS\n"
                 "           (a comma list of plain, mirror, gray) cuts those renderings' windows from\n"
                 "           the one decode, each line then led by its rendering.\n");
}

// The count is the four bytes at offset 8, copied out because the byte buffer need not be aligned
// for an int32_t. The size check of 12 covers exactly that read. A failed or shorter result counts
// as 0 samples, which Stability uses to skip a start.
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

// On Linux ru_maxrss is in KiB and is the high-water mark of the whole process. It never falls, so
// an earlier, larger extraction in the same process would hide the cost of a later one.
long PeakKiB() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// START and LENGTH come as a pair: one without the other is a usage error. Exit code 0 means
// status 1, 1 a failed extraction and 2 a refused command line.
int Extract(int argc, char** argv) {
    int start = 0, length = 20;
    if (argc != 3 && argc != 5) return Usage(stderr), 2;
    if (argc == 5 && (!ParseInt(argv[3], &start) || !ParseInt(argv[4], &length))) return Usage(stderr), 2;
    const auto t0 = std::chrono::steady_clock::now();
    const media::Front front = media::ExtractVideoFront(argv[2], start, length);
    // Read before the digest is computed, so the time covers the extraction alone.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("status %d, %d samples, %zu bytes, digest %016llx, %.1f ms, peak %.1f MB\n", front.status,
                Samples(front), front.bytes.size(), static_cast<unsigned long long>(Digest(front.bytes)), ms,
                PeakKiB() / 1024.0);
    return front.status == 1 ? 0 : 1;
}

// XOR leaves a 1 for each differing bit, so 8 minus the popcount is the number of equal ones: 0xF0
// against 0xF1 gives 7.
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
        // Without a colon, find returns npos and substr keeps the whole argument, so "30" reads
        // both files from 30, while "30:32" reads FILE_B from 32.
        if (!ParseInt(arg.substr(0, colon).c_str(), &start)) return Usage(stderr), 2;
        start_b = start;
        if (colon != std::string::npos && !ParseInt(arg.substr(colon + 1).c_str(), &start_b)) return Usage(stderr), 2;
        const media::Front a = media::ExtractVideoFront(argv[2], start, length);
        const media::Front b = media::ExtractVideoFront(argv[3], start_b, length);
        const int32_t na = Samples(a), nb = Samples(b), n = na < nb ? na : nb;
        // Either extraction failing is enough to get here. The start adds nothing to the totals,
        // and if no start adds any bits the exit code is 1.
        if (n == 0) {
            std::printf("start %d: no fingerprint (status %d / %d)\n", start, a.status, b.status);
            continue;
        }
        const int ea = EqualBits(&a.bytes[52], &b.bytes[52], 8 * static_cast<size_t>(n));
        // Block A begins at byte 52 with 8 bytes per sample, and block B follows it, so its offset
        // depends on each file's own count, not on the shared n. With 80 and 78 samples the B
        // blocks begin at 692 and 676, and 624 bytes of each are compared.
        const int eb = EqualBits(&a.bytes[52 + 8 * na], &b.bytes[52 + 8 * nb], 8 * static_cast<size_t>(n));
        std::printf("start %4d: %d samples, equal bits A %.2f %%, B %.2f %%\n", start, n, 100.0 * ea / (64.0 * n),
                    100.0 * eb / (64.0 * n));
        // Summing bits weights each start by its samples: 10 samples at 100 % and 30 at 50 % give
        // 62.5 % overall, not 75 %.
        equal_a += ea;
        equal_b += eb;
        bits += 64L * n;
    }
    if (bits > 0)
        std::printf("overall: equal bits A %.2f %%, B %.2f %%\n", 100.0 * equal_a / bits, 100.0 * equal_b / bits);
    return bits > 0 ? 0 : 1;
}

// "plain,mirror,gray" as renderings; false for an unknown name.
bool ParseRenders(const std::string& list, std::vector<media::Render>* out) {
    // The index of a name is cast straight to media::Render, so this order must follow the enum's
    // values, as must kLead in Windows.
    static const char* const kNames[] = {"plain", "mirror", "gray"};
    size_t at = 0;
    // The bound is inclusive so that an empty name after a trailing comma is still looked up and
    // refused: "plain," fails at its second name.
    while (at <= list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string name = list.substr(at, comma - at);
        size_t r = 0;
        while (r < media::kRenderCount && name != kNames[r]) ++r;
        if (r == media::kRenderCount) return false;
        out->push_back(static_cast<media::Render>(r));
        at = comma + 1;
    }
    return !out->empty();
}

int Windows(int argc, char** argv) {
    int stride = 1;
    const bool pass = std::strcmp(argv[1], "pass") == 0;
    if (argc != 3 && argc != 4 && !(pass && argc == 5)) return Usage(stderr), 2;
    if (argc >= 4 && (!ParseInt(argv[3], &stride) || stride < 1)) return Usage(stderr), 2;
    std::vector<media::Render> renders;
    if (argc == 5 && !ParseRenders(argv[4], &renders)) return Usage(stderr), 2;
    const int32_t duration = media::GetMediaDuration(argv[2]);
    if (pass) {
        std::vector<int32_t> starts;
        // Start 0 is taken whatever the duration, so there is at least one window. Keep this
        // condition equal to the loop at the end of the function, or the two modes list different
        // starts.
        for (int32_t s = 0; s == 0 || s + 5 <= duration; s += stride) starts.push_back(s);
        const auto t0 = std::chrono::steady_clock::now();
        const std::vector<media::VideoWindows> sets = media::ExtractVideoWindowSets(
            argv[2], starts, 20, renders.empty() ? std::vector<media::Render>{media::Render::kPlain} : renders);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        static const char* const kLead[] = {"plain ", "mirror ", "gray "};
        for (size_t k = 0; k < sets.size(); ++k) {
            const media::VideoWindows& w = sets[k];
            // With no RENDERINGS argument the lead stays empty, so the lines match those of
            // "windows" except for the "alone" mark.
            const char* lead = renders.empty() ? "" : kLead[static_cast<int>(renders[k])];
            for (size_t i = 0; i < w.fronts.size(); ++i)
                std::printf("%s%d %d %016llx%s\n", lead, starts[i], Samples(w.fronts[i]),
                            static_cast<unsigned long long>(Digest(w.fronts[i].bytes)), w.alone[i] ? " alone" : "");
        }
        // Time and memory vary between runs; on standard error they stay out of the window lines,
        // which can then be compared as text.
        std::fprintf(stderr, "status %d, %zu windows x %zu renderings, %.1f ms, peak %.1f MB\n", sets[0].status,
                     sets[0].fronts.size(), sets.size(), ms, PeakKiB() / 1024.0);
        return sets[0].status == 1 ? 0 : 1;
    }
    for (int32_t s = 0; s == 0 || s + 5 <= duration; s += stride) {
        const media::Front front = media::ExtractVideoFront(argv[2], s, 20);
        std::printf("%d %d %016llx\n", s, Samples(front), static_cast<unsigned long long>(Digest(front.bytes)));
    }
    // A window that fails does not change the exit code; it shows as a line with 0 samples.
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
