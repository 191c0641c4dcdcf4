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

// A checker worker's message (a path, or one file's records) above this is malformed: a path is at
// most a few kB and a report holds a few hundred records at most.
constexpr uint32_t kMaxWorkerMessageBytes = 16u * 1024 * 1024;

// ostrel-check waits between attempts to restore a dropped server link: 1 s, doubling up to this,
// for at most --retry-for seconds (default below) per file.
constexpr int kCheckerRetryFirstMs = 1000;
constexpr int kCheckerRetryMaxStepMs = 8000;
constexpr int kCheckerDefaultRetryForS = 30;
// At most this many checker workers (-j): each holds its own server connections.
constexpr int kCheckerMaxJobs = 64;

// Archives fail closed beyond these; a real archive never comes near them, a bomb does.
constexpr uint32_t kMaxArchiveEntries = 100000;
constexpr uint64_t kDefaultMaxUnpackBytes = 16ull * 1024 * 1024 * 1024;
// Nor does a real archive unpack to a thousand times its size (video and sound hardly compress);
// overlapping-member and stacked-bzip2 bombs do, so an unpack stops past that ratio of the
// archive's size, unless it wrote no more than the floor (small, very compressible archives).
// The archive's size stands for its members' compressed bytes, which the archive reader does
// not report for seeking formats; a total is also what an overlap bomb cannot spread thin.
constexpr uint64_t kMaxUnpackRatio = 1000;
constexpr uint64_t kUnpackRatioFloorBytes = 256ull * 1024 * 1024;
// An unpack leaves this much of its file system free, so that a bomb stops before the disk is
// full for everyone else; the budget is the lower of the unpack limit and the free space less this.
constexpr uint64_t kUnpackDiskReserveBytes = 64ull * 1024 * 1024;
// An archive inside an archive is screened too, down to this depth (the outer archive is depth
// 1); deeper nesting fails closed. Every level shares the outer archive's entry and byte budget.
constexpr int kMaxArchiveDepth = 4;

// A job's process. 4 GiB of address space holds the decoders of an 8K UHD video with room to
// spare; a forged file that asks for more ends the job instead of the machine's memory. The CPU
// limit is the job's time-out plus a margin, so only a runaway job meets it; a job needs a few
// descriptors (its file, the channel, the unpack folder, decoder threads' own).
constexpr uint64_t kJobAddressSpaceBytes = 4ull * 1024 * 1024 * 1024;
constexpr int64_t kJobCpuMarginSeconds = 5;
constexpr uint64_t kJobOpenFiles = 64;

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
// A window's pictures are decoded from a keyframe: where none lies in the 10 s lead before the
// window, decoding starts at the keyframe before, at most this many seconds before the window,
// with the packets since that keyframe held (compressed) until the window shows it is needed; a
// 1080p stream at 40 Mbit/s holds under 256 MiB in that time, far inside the job box.
constexpr int kMaxWindowDecodeLeadSeconds = 60;
constexpr size_t kMaxHeldPacketBytes = 256u * 1024 * 1024;
// A "VideoWindows" job answers for at most this many windows, all its renderings together: 1.4 kB
// of fingerprint each, hex coded, keeps its result (about 30 MB) inside the job result limit; a
// longer file, or one whose plain, mirrored and gray windows are asked together (an hour of
// windows per job then), takes several jobs (each decodes from the file's start).
constexpr int32_t kMaxWindowsPerJob = 3 * 3600;
// The sound windows' shared decode keeps about one window (52 s) of decoded frames, 18 MB of
// stereo float at 44.1 kHz; it never keeps more than this (8 channels at 192 kHz for 52 s fit).
constexpr size_t kMaxSharedAudioBytes = 512u * 1024 * 1024;
// The audio analysis keeps every quarter-second frame (128 bytes) until the words are built; a
// forged sample rate can stretch a small file into years of audio. 24 hours of frames (44 MB) is
// far beyond any range a check asks for; reading stops there.
constexpr size_t kMaxAudioFrames = 24 * 3600 * 4;
// A file whose container states no duration is measured by the timestamps of its last packets:
// a seek to this many bytes before the end, then at most this many packets read (the read from
// the start of a raw stream is bounded the same way: 4 hours of 50 fps frames); the duration job
// ends at its time-out anyway.
constexpr int64_t kDurationTailBytes = 4LL * 1024 * 1024;
constexpr int64_t kDurationScanPackets = 50LL * 3600 * 4;
// A container's duration is checked by reading its packets from this many seconds before the
// end it claims (a few keyframe intervals of normal files); packets that end further than the
// tolerance from the claim overrule it. Real files agree within a second (audio and video
// streams ending apart, whole seconds truncated).
constexpr int64_t kDurationCheckLeadSeconds = 10;
// Streams of one kind screened per file: the one always used, the default-marked one and the
// first one (what players show). Each further choice costs its windows' jobs and one more
// request, only for files that have it.
constexpr int kMaxStreamChoices = 3;
constexpr int64_t kDurationClaimToleranceSeconds = 2;

// Video decoder threads per job: beyond eight a 20 s window gains little, and each frame thread
// holds its own pictures (tens of MB at 8K).
constexpr int kMaxDecoderThreads = 8;
// Below this picture size (640x360) threads cost more than they save (measured: a 320x180 window
// decodes up to twice as slowly on four threads); unless a count is forced, one thread decodes it.
constexpr int64_t kMinThreadedVideoPixels = 640 * 360;

// Job server. A request (arguments and environment of one job) above this size is spawned
// instead: environments are a few kB. A server forks at most this many jobs, so that no address
// layout serves for long (see job_server.h), and reaps ended jobs at least once per tick.
constexpr size_t kMaxJobRequestBytes = 128 * 1024;
constexpr int kJobServerMaxJobs = 1000;
constexpr int kJobServerTickMs = 100;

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
