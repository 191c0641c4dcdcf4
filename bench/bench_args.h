// The numbers on the command lines of the bench drivers.
#ifndef OSTREL_BENCH_BENCH_ARGS_H
#define OSTREL_BENCH_BENCH_ARGS_H

#include <cstdlib>

namespace bench {

// A whole decimal number of at most a million either way, and nothing after it.
inline bool ParseInt(const char* text, int* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < -1000000 || v > 1000000) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace bench

#endif
