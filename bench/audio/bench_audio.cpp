// Command-line driver for the audio benchmarks (see run.sh): one fingerprint extraction per process
// for timing, and the bit error rate between the words of two files.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "media/audio_windows.h"
#include "media/media.h"
#include "media/mfcc.h"

namespace {

using bench::ParseInt;

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: bench_audio extract FILE [START LENGTH]\n"
                 "       bench_audio ber FILE_A FILE_B [LENGTH [START...]]\n"
                 "       bench_audio analyse [BLOCKS]\n"
                 "       bench_audio windows|pass FILE\n"
                 "\n"
                 "extract  computes the audio fingerprint of FILE from START (default 0) for LENGTH\n"
                 "         seconds (default 45) and prints its word count and time.\n"
                 "ber      compares the words of FILE_A and FILE_B over LENGTH seconds from each START\n"
                 "         (default 45 s from 0) and prints the share of differing bits.\n"
                 "analyse  times the analyser alone over BLOCKS blocks of noise (default 51, a 45 s range).\n"
                 "windows  one line per 45 s window from every second while the window lies in the file:\n"
                 "         start, status and digest, each window by its own extraction; pass: the same\n"
                 "         from one shared decode (\"alone\": not vouched for), then its time.\n");
}

// The bytes hold a 32-bit word count k, then k words in the machine's byte order; k = 180 means 4
// + 720 bytes. A status other than 1, or fewer than 4 bytes, gives an empty list, which callers
// take as no fingerprint.
std::vector<uint32_t> Words(const media::Front& front) {
    std::vector<uint32_t> words;
    if (front.status != 1 || front.bytes.size() < 4) return words;
    uint32_t k;
    std::memcpy(&k, front.bytes.data(), 4);
    words.resize(k);
    std::memcpy(words.data(), front.bytes.data() + 4, 4 * static_cast<size_t>(k));
    return words;
}

int Extract(int argc, char** argv) {
    int start = 0, length = 45;
    // START and LENGTH come together or not at all: argc is 3 with the file alone and 5 with both.
    if (argc != 3 && argc != 5) return Usage(stderr), 2;
    if (argc == 5 && (!ParseInt(argv[3], &start) || !ParseInt(argv[4], &length))) return Usage(stderr), 2;
    const auto t0 = std::chrono::steady_clock::now();
    const media::Front front = media::ExtractAudioFront(argv[2], start, length);
    // The clock is read before Words runs, so the time is that of the extraction call alone.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("status %d, %zu words, %.1f ms\n", front.status, Words(front).size(), ms);
    return front.status == 1 ? 0 : 1;
}

int BitErrorRate(int argc, char** argv) {
    if (argc < 4) return Usage(stderr), 2;
    int length = 45;
    if (argc >= 5 && !ParseInt(argv[4], &length)) return Usage(stderr), 2;
    std::vector<int> starts;
    for (int i = 5; i < argc; ++i) {
        int s;
        if (!ParseInt(argv[i], &s)) return Usage(stderr), 2;
        starts.push_back(s);
    }
    if (starts.empty()) starts.push_back(0);
    long bits = 0, errors = 0;
    for (int start : starts) {
        const std::vector<uint32_t> a = Words(media::ExtractAudioFront(argv[2], start, length));
        const std::vector<uint32_t> b = Words(media::ExtractAudioFront(argv[3], start, length));
        // Only the common leading part is compared: 180 words against 176 compares 176 words, or
        // 5632 bits.
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        // One file without words stops the whole run, even if earlier ranges were printed. It also
        // keeps the divisions below away from zero.
        if (n == 0) {
            std::fprintf(stderr, "no fingerprint from %d s\n", start);
            return 1;
        }
        long e = 0;
        // XOR leaves a 1 wherever the two words differ: 1100 against 1010 gives 0110, two errors.
        for (size_t i = 0; i < n; ++i) e += __builtin_popcount(a[i] ^ b[i]);
        std::printf("from %4d s: %zu/%zu words, bit error rate %.3f\n", start, a.size(), b.size(),
                    static_cast<double>(e) / (32.0 * n));
        // The total is weighted by bits, not averaged over ranges: 100 words at 0.10 and 300 at
        // 0.20 give 2240 / 12800 = 0.175, not 0.15.
        bits += 32 * static_cast<long>(n);
        errors += e;
    }
    std::printf("bit error rate over %zu ranges: %.3f\n", starts.size(), static_cast<double>(errors) / bits);
    return 0;
}

int Analyse(int argc, char** argv) {
    int blocks = 51;
    if (argc > 3 || (argc == 3 && (!ParseInt(argv[2], &blocks) || blocks < 1))) return Usage(stderr), 2;
    std::vector<int16_t> block(20000);
    uint32_t x = 1;
    for (int16_t& v : block) {
        // A linear congruential generator that wraps at 32 bits. The fixed seed makes the same
        // noise on each run, so timings can be compared. The shift keeps the top 14 bits, samples
        // from 0 to 16383; the first is 3874.
        x = x * 1664525u + 1013904223u;
        v = static_cast<int16_t>(x >> 18);
    }
    const auto t0 = std::chrono::steady_clock::now();
    media::CMFCC mfcc;
    const auto t1 = std::chrono::steady_clock::now();
    std::vector<media::CMFCC::FrameEnergies> frames;
    // Each pass analyses the same block, and one frames vector serves all of them, since
    // BuildAudioWords needs the frames of the whole range.
    for (int b = 0; b < blocks; ++b) mfcc.AnalyseBlock(block.data(), block.size(), &frames);
    const auto t2 = std::chrono::steady_clock::now();
    std::vector<uint32_t> words;
    mfcc.BuildAudioWords(frames, &words);
    const auto t3 = std::chrono::steady_clock::now();
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::printf("analyser set-up %.2f ms, %zu frames %.2f ms (%.1f us each), %zu words %.2f ms\n", ms(t0, t1),
                frames.size(), ms(t1, t2), 1000 * ms(t1, t2) / frames.size(), words.size(), ms(t2, t3));
    return 0;
}

uint64_t Digest(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

int Windows(int argc, char** argv) {
    if (argc != 3) return Usage(stderr), 2;
    const int32_t duration = media::GetMediaDuration(argv[2]);
    std::vector<int32_t> starts;
    for (int32_t s = 0; s == 0 || s + 7 <= duration; ++s) starts.push_back(s);
    const auto t0 = std::chrono::steady_clock::now();
    if (std::strcmp(argv[1], "pass") == 0) {
        const media::AudioWindows w = media::ExtractAudioWindows(argv[2], starts, 45);
        for (size_t i = 0; i < w.fronts.size(); ++i)
            std::printf("%d %d %016llx%s\n", starts[i], w.fronts[i].status,
                        static_cast<unsigned long long>(Digest(w.fronts[i].bytes)), w.alone[i] ? " alone" : "");
    } else {
        for (int32_t s : starts) {
            const media::Front f = media::ExtractAudioFront(argv[2], s, 45);
            std::printf("%d %d %016llx\n", s, f.status, static_cast<unsigned long long>(Digest(f.bytes)));
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "%zu windows, %.1f ms\n", starts.size(), ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        Usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (std::strcmp(argv[1], "extract") == 0) return Extract(argc, argv);
    if (std::strcmp(argv[1], "ber") == 0) return BitErrorRate(argc, argv);
    if (std::strcmp(argv[1], "analyse") == 0) return Analyse(argc, argv);
    if (std::strcmp(argv[1], "windows") == 0 || std::strcmp(argv[1], "pass") == 0) return Windows(argc, argv);
    Usage(stderr);
    return 2;
}
