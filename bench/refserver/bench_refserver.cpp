// Feature checks against a registry of a chosen size, through the index, on either store.
//
//   bench_refserver fill  --db REG --windows N [--store sqlite|postgresql --postgresql CONN]
//   bench_refserver query --db REG [--requests R] [--clients C] [--store ... --postgresql CONN]
//
// fill adds synthetic files of ten minutes (581 video and 556 audio windows each, a window at every
// second as registration makes them) until the registry holds N windows. They are made to behave
// like real fingerprints where the index cares: a picture changes slowly (each sample keeps most
// bits of the one before, so neighbouring windows share most slices), the top 16 bits of every
// block stay the same in all content (a steady colour: slices shared by everything), and the sound
// has stretches of one silence word in all content. query sends R checks, each as a client sends
// it (two 20 s video and two 45 s audio windows), half of them noisy copies of registered content
// (video bit error rate 0.10, audio 0.05, drifted by up to 1.5 s) and half strangers, from C
// threads with a connection each, and prints the time per check, checks per second and the peak
// memory of the process.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tools/ostrel-refserver/index.h"
#include "tools/ostrel-refserver/registry.h"
#include "tools/ostrel-refserver/store_open.h"

namespace {

using namespace refserver;

constexpr int32_t kFileSeconds = 600;
constexpr size_t kVideoSamples = 80, kAudioWords = 180;

VideoPrint Video(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    constexpr uint64_t kSteady = 0xffffull << 48, kSteadyValue = 0x5a5aull << 48;
    VideoSample s{rng(), rng()};
    VideoPrint p;
    for (size_t i = 0; i < n; ++i) {
        // About 15 % of the changing bits flip from one sample to the next.
        uint64_t fa = rng() & rng() & (rng() | rng()), fb = rng() & rng() & (rng() | rng());
        fa &= rng() | rng();
        fb &= rng() | rng();
        s.a ^= fa;
        s.b ^= fb;
        s.a = (s.a & ~kSteady) | kSteadyValue;
        s.b = (s.b & ~kSteady) | kSteadyValue;
        p.samples.push_back(s);
    }
    return p;
}

AudioPrint Audio(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    uint32_t w = uint32_t(rng());
    AudioPrint p;
    for (size_t i = 0; i < n; ++i) {
        w ^= uint32_t(rng()) & uint32_t(rng() | rng());  // about 3/8 of the bits change
        p.words.push_back(i % 120 < 8 ? 0x0f0f0f0fu : w);
    }
    return p;
}

template <typename Print>
Print Noisy(Print p, double rate, std::mt19937_64& rng) {
    std::bernoulli_distribution flip(rate);
    if constexpr (std::is_same_v<Print, VideoPrint>) {
        for (auto& s : p.samples)
            for (int b = 0; b < 64; ++b) {
                if (flip(rng)) s.a ^= 1ull << b;
                if (flip(rng)) s.b ^= 1ull << b;
            }
    } else {
        for (auto& w : p.words)
            for (int b = 0; b < 32; ++b)
                if (flip(rng)) w ^= 1u << b;
    }
    return p;
}

VideoPrint SliceV(const VideoPrint& p, size_t from, size_t n) {
    VideoPrint o;
    o.samples.assign(p.samples.begin() + long(from), p.samples.begin() + long(std::min(p.samples.size(), from + n)));
    return o;
}

AudioPrint SliceA(const AudioPrint& p, size_t from, size_t n) {
    AudioPrint o;
    o.words.assign(p.words.begin() + long(from), p.words.begin() + long(std::min(p.words.size(), from + n)));
    return o;
}

struct Args {
    std::string command, db, store = "sqlite", pg;
    long long windows = 1000;
    int requests = 200, clients = 1;
};

int64_t CountFiles(Registry& r) { return int64_t(r.List().size()); }

int Fill(const Args& a) {
    const std::unique_ptr<Registry> registry = OpenRegistry(a.store, a.db, a.pg);
    auto store = OpenStore(a.store, a.db, a.pg);
    const long long per_file = (kFileSeconds - 20 + 1) + (kFileSeconds - 45 + 1);
    int64_t have = CountFiles(*registry);
    const int64_t want = std::max<int64_t>(1, (a.windows + per_file - 1) / per_file);
    auto t0 = std::chrono::steady_clock::now();
    for (int64_t id = have + 1; id <= want; ++id) {
        VideoPrint v = Video(4 * kFileSeconds, uint64_t(id) * 2);
        AudioPrint au = Audio(4 * kFileSeconds, uint64_t(id) * 2 + 1);
        FileWindows f;
        f.content_id = id;
        for (int32_t s = 0; 4 * s + int32_t(kVideoSamples) <= 4 * kFileSeconds; ++s)
            f.videos.push_back({s, SliceV(v, size_t(4 * s), kVideoSamples)});
        for (int32_t s = 0; 4 * s + int32_t(kAudioWords) <= 4 * kFileSeconds; ++s)
            f.audios.push_back({s, SliceA(au, size_t(4 * s), kAudioWords)});
        FileIdentity fid{"bench" + std::to_string(id), "bench", uint64_t(id)};
        Content c{id, 1, std::to_string(id), "synthetic " + std::to_string(id), false};
        // The SQLite store reads the registry's windows; PostgreSQL keeps its own, so the
        // registry there (on the same database) holds the file alone.
        const bool in_registry = a.store == kStoreSqlite;
        f.file_id = registry->AddEnrollment(c, "synthetic.mp4", fid, kFileSeconds,
                                            in_registry ? f.videos : decltype(f.videos){},
                                            in_registry ? f.audios : decltype(f.audios){});
        store->AddFile(f, VideoPostings(f.videos), AudioPostings(f.audios));
        if (id % 100 == 0)
            std::fprintf(stderr, "%lld files, %.0f s\n", static_cast<long long>(id),
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("%lld files, %lld windows\n", static_cast<long long>(want), static_cast<long long>(want * per_file));
    return 0;
}

int Query(const Args& a) {
    const int64_t files = CountFiles(*OpenRegistry(a.store, a.db, a.pg));
    if (files == 0) {
        std::fprintf(stderr, "bench_refserver: empty registry, fill it first\n");
        return 1;
    }
    std::vector<double> ms(size_t(a.requests), 0);
    std::atomic<int> next{0}, matched_copies{0}, matched_strangers{0};
    std::mutex failure;
    std::string error;
    auto worker = [&](int seed) {
        try {
            const std::unique_ptr<Registry> registry = OpenRegistry(a.store, a.db, a.pg);
            auto store = OpenStore(a.store, a.db, a.pg);
            std::mt19937_64 rng(uint64_t(seed) * 7919);
            for (int i; (i = next++) < a.requests;) {
                const bool copy = i % 2 == 0;
                const int64_t id = copy ? 1 + int64_t(rng() % uint64_t(files)) : 1000000000 + i;
                VideoPrint v = Video(4 * kFileSeconds, uint64_t(id) * 2);
                AudioPrint au = Audio(4 * kFileSeconds, uint64_t(id) * 2 + 1);
                const int32_t at = int32_t(rng() % 400), drift = int32_t(rng() % 13) - 6;
                const size_t from = size_t(std::max(0, 4 * at + drift));
                std::vector<VideoPrint> vp = {Noisy(SliceV(v, from, kVideoSamples), 0.10, rng),
                                              Noisy(SliceV(v, from + 4 * 120, kVideoSamples), 0.10, rng)};
                std::vector<AudioPrint> ap = {Noisy(SliceA(au, from, kAudioWords), 0.05, rng),
                                              Noisy(SliceA(au, from + 4 * 120, kAudioWords), 0.05, rng)};
                auto t0 = std::chrono::steady_clock::now();
                Decision d = DecideIndexed(*store, vp, ap, [&](int64_t cid) {
                    auto c = registry->FindContent(cid);
                    return c && !c->passes;
                });
                ms[size_t(i)] =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                if (d.matched && copy && d.content_id == id) ++matched_copies;
                if (d.matched && !copy) ++matched_strangers;
            }
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> l(failure);
            error = e.what();
        }
    };
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < a.clients; ++c) threads.emplace_back(worker, c + 1);
    for (auto& t : threads) t.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!error.empty()) {
        std::fprintf(stderr, "bench_refserver: %s\n", error.c_str());
        return 1;
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double x : ms) sum += x;
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf(
        "%s files=%lld clients=%d requests=%d  mean %.1f ms  median %.1f ms  p95 %.1f ms  %.1f checks/s  "
        "copies found %d/%d  strangers matched %d  peak memory %ld MB\n",
        a.store.c_str(), static_cast<long long>(files), a.clients, a.requests, sum / a.requests,
        sorted[sorted.size() / 2], sorted[sorted.size() * 95 / 100], a.requests / wall, matched_copies.load(),
        (a.requests + 1) / 2, matched_strangers.load(), ru.ru_maxrss / 1024);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Args a;
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::puts(
            "usage: bench_refserver fill --db REG --windows N [--store sqlite|postgresql] [--postgresql CONN]\n"
            "       bench_refserver query --db REG [--requests R] [--clients C] [--store ...] [--postgresql CONN]");
        return argc < 2 ? 2 : 0;
    }
    a.command = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--db")
            a.db = v;
        else if (k == "--store")
            a.store = v;
        else if (k == "--postgresql")
            a.pg = v;
        else if (k == "--windows")
            a.windows = std::atoll(v.c_str());
        else if (k == "--requests")
            a.requests = std::max(1, std::atoi(v.c_str()));
        else if (k == "--clients")
            a.clients = std::clamp(std::atoi(v.c_str()), 1, 1024);
        else {
            std::fprintf(stderr, "bench_refserver: unknown option %s\n", k.c_str());
            return 2;
        }
    }
    if (a.db.empty() || (a.command != "fill" && a.command != "query")) {
        std::fprintf(stderr, "bench_refserver: need fill or query and --db (see --help)\n");
        return 2;
    }
    try {
        return a.command == "fill" ? Fill(a) : Query(a);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_refserver: %s\n", e.what());
        return 1;
    }
}
