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

// Media jobs. A fingerprint job copies its path into a buffer of 1024 bytes: a longer path is
// refused, never cut. Pictures above 8K UHD are not real video and would let a forged header
// make every decoded frame hundreds of megabytes. The sampler keeps up to 482 scaled copies, so a
// scaled picture (about 200 pixels wide) may not exceed 180000 pixels (a 1:4.5 portrait).
constexpr size_t kMaxMediaPathBytes = 1023;
constexpr int64_t kMaxVideoPixels = 7680LL * 4320;
constexpr int64_t kMaxScaledVideoPixels = 180000;
// A video fingerprint ends after six hours of quarter-second samples (about 60 MB while it is
// computed); only a forged file of tiny frames gets there.
constexpr int64_t kMaxVideoSamples = 4LL * 3600 * 6;
// The audio analysis keeps every quarter-second frame (128 bytes) until the words are built; a
// forged sample rate can stretch a small file into years of audio. 24 hours of frames (44 MB) is
// far beyond any range a check asks for; reading stops there.
constexpr size_t kMaxAudioFrames = 24 * 3600 * 4;

// Matching-server link. A connect gives up after 3 s; a receive polls every 100 ms so that a stop
// request ends it quickly, and gives up after 600 silent polls (about 60 s); the blocking greeting
// receive and every send use the same 60 s as socket time-outs.
constexpr int kServerConnectWaitMs = 3000;
constexpr int kServerReceivePollMs = 100;
constexpr int kServerReceiveIdlePolls = 600;
constexpr int kServerSocketTimeoutMs = 60000;

// A server's answer text is kept up to this many bytes (terminator included); the rest of a longer
// message is read and dropped so that the connection stays in step.
constexpr size_t kServerMessageBytes = 10000;

// A wait covers at most this many events at once (the old WaitForMultipleObjects bound), so a
// group of workers holds at most one less: its serving threads also wait on their stop event.
constexpr size_t kMaxWaitEvents = 64;
constexpr size_t kMaxGroupWorkers = kMaxWaitEvents - 1;

// How long a checker's release gives its serving threads to end before it reports a possible
// deadlock: a shutdown is never held up longer by a handler that hangs.
constexpr int kThreadReleaseWaitMs = 5000;

}  // namespace limits

#endif
