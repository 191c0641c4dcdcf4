// Made-up fingerprints for the matching tests: seeded random sequences, slices and noisy copies.
#ifndef OSTREL_TESTS_TOOLS_SYNTHETIC_H
#define OSTREL_TESTS_TOOLS_SYNTHETIC_H

#include <cmath>
#include <cstdint>
#include <random>

#include "tools/ostrel-refserver/fingerprint.h"

namespace toolstest {

inline refserver::VideoPrint RandomVideo(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    refserver::VideoPrint p;
    for (size_t i = 0; i < n; ++i) p.samples.push_back({rng(), rng()});
    return p;
}

inline refserver::AudioPrint RandomAudio(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    refserver::AudioPrint p;
    for (size_t i = 0; i < n; ++i) p.words.push_back(uint32_t(rng()));
    return p;
}

// The words as a copy played `tempo` faster would give them (word i of the copy is word
// i * (1 + tempo) of these), from word `from` on.
inline refserver::AudioPrint Played(const refserver::AudioPrint& p, double tempo, size_t from, size_t n) {
    refserver::AudioPrint out;
    for (size_t i = 0; i < n; ++i) out.words.push_back(p.words[from + size_t(std::llround(double(i) * (1 + tempo)))]);
    return out;
}

// Flips each bit with probability `rate`.
inline refserver::VideoPrint Noisy(refserver::VideoPrint p, double rate, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::bernoulli_distribution flip(rate);
    for (auto& s : p.samples)
        for (int b = 0; b < 64; ++b) {
            if (flip(rng)) s.a ^= 1ull << b;
            if (flip(rng)) s.b ^= 1ull << b;
        }
    return p;
}

inline refserver::AudioPrint Noisy(refserver::AudioPrint p, double rate, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::bernoulli_distribution flip(rate);
    for (auto& w : p.words)
        for (int b = 0; b < 32; ++b)
            if (flip(rng)) w ^= 1u << b;
    return p;
}

// A fixed camera's scene of n samples: one layout for every sample, and `stirring` bit positions
// that each take the other value in `events` samples per 80 (someone crossing a cell), too seldom
// to be live bits. `other_layout` bits of the layout differ (another slide of the same deck).
inline refserver::VideoPrint SteadyScene(size_t n, int stirring, int events, int other_layout, uint64_t seed) {
    std::mt19937_64 layout_rng(7);
    const refserver::VideoSample layout{layout_rng(), layout_rng()};
    std::mt19937_64 rng(seed);
    refserver::VideoPrint p;
    p.samples.assign(n, layout);
    for (int bit = 0; bit < other_layout; ++bit) {
        const int at = 40 + bit;  // clear of the stirring positions
        for (auto& s : p.samples) (at < 64 ? s.a : s.b) ^= 1ull << (at % 64);
    }
    for (size_t from = 0; from < n; from += 80)
        for (int bit = 0; bit < stirring; ++bit)
            for (int e = 0; e < events; ++e) p.samples[from + rng() % std::min<size_t>(80, n - from)].a ^= 1ull << bit;
    return p;
}

// Closer to real fingerprints than independent random samples: each sample keeps most bits of the
// one before (pictures change slowly), and the top 16 bits of each block never change and are the
// same in all content (a grey picture's colour bits), so their slices are shared by everything.
inline refserver::VideoPrint LikeRealVideo(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::bernoulli_distribution flip(0.15);
    constexpr uint64_t kSteady = 0xffffull << 48, kSteadyValue = 0x5a5aull << 48;
    refserver::VideoSample s{rng(), rng()};
    refserver::VideoPrint p;
    for (size_t i = 0; i < n; ++i) {
        for (int b = 0; b < 48; ++b) {
            if (flip(rng)) s.a ^= 1ull << b;
            if (flip(rng)) s.b ^= 1ull << b;
        }
        s.a = (s.a & ~kSteady) | kSteadyValue;
        s.b = (s.b & ~kSteady) | kSteadyValue;
        p.samples.push_back(s);
    }
    return p;
}

// Words that keep some bits of the one before, with stretches of silence (one word, the same in
// all content) every half minute.
inline refserver::AudioPrint LikeRealAudio(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::bernoulli_distribution flip(0.35);
    uint32_t w = uint32_t(rng());
    refserver::AudioPrint p;
    for (size_t i = 0; i < n; ++i) {
        for (int b = 0; b < 32; ++b)
            if (flip(rng)) w ^= 1u << b;
        p.words.push_back(i % 120 < 8 ? 0x0f0f0f0fu : w);
    }
    return p;
}

template <typename Print>
Print Slice(const Print& p, size_t from, size_t count);

template <>
inline refserver::VideoPrint Slice(const refserver::VideoPrint& p, size_t from, size_t count) {
    refserver::VideoPrint out;
    out.samples.assign(p.samples.begin() + long(from), p.samples.begin() + long(from + count));
    return out;
}

template <>
inline refserver::AudioPrint Slice(const refserver::AudioPrint& p, size_t from, size_t count) {
    refserver::AudioPrint out;
    out.words.assign(p.words.begin() + long(from), p.words.begin() + long(from + count));
    return out;
}

}  // namespace toolstest

#endif
