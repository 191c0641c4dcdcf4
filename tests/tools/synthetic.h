// Made-up fingerprints for the matching tests: seeded random sequences, slices and noisy copies.
#ifndef OSTREL_TESTS_TOOLS_SYNTHETIC_H
#define OSTREL_TESTS_TOOLS_SYNTHETIC_H

#include <cstdint>
#include <random>

#include "fingerprint.h"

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
