// Hard limits and waits of the whole system, each with its reason. Every module takes its bounds
// from here, so that a limit is changed in one place.
#ifndef OSTREL_PLATFORM_LIMITS_H
#define OSTREL_PLATFORM_LIMITS_H

#include <cstddef>
#include <cstdint>

namespace limits {

// A job result (hex text + NUL) above this is malformed: the largest real one, a 45 s audio or a
// long video fingerprint, is a few hundred kB.
constexpr uint32_t kMaxJobResultBytes = 64u * 1024 * 1024;

// Archives fail closed beyond these; a real archive never comes near them, a bomb does.
constexpr uint32_t kMaxArchiveEntries = 100000;
constexpr uint64_t kDefaultMaxUnpackBytes = 16ull * 1024 * 1024 * 1024;

// A base directory leaves room for the longest path built under it.
constexpr size_t kMaxBaseDirBytes = 3900;

}  // namespace limits

#endif
