// The job kinds: mode strings (the protocol's vocabulary), time-outs and failure values.
#ifndef OSTREL_JOBS_JOB_KINDS_H
#define OSTREL_JOBS_JOB_KINDS_H

#include <cstdint>

#include "include/ostrelapi.h"

namespace jobs {

constexpr char kModeGetDuration[] = "GetDuration";
constexpr char kModeGetFiletype[] = "GetFiletype";
constexpr char kModeVideoFront[] = "VideoFront";
constexpr char kModeAudioFront[] = "AudioFront";
constexpr char kModeGetArchiveEntryCount[] = "GetArchiveEntryCount";
constexpr char kModeDecompressArchive[] = "DecompressArchive";
// Registration's own kinds: the streams a file has, and every window of its video from one decode.
constexpr char kModeGetStreams[] = "GetStreams";
constexpr char kModeVideoWindows[] = "VideoWindows";
constexpr char kModeAudioWindows[] = "AudioWindows";

// One tick of the wait; the stop flag and the child's end are looked at once per tick.
constexpr int32_t kTickMs = 100;
constexpr int32_t kGetDurationTicks = 50;            // 5 s
constexpr int32_t kGetFiletypeTicks = 50;            // 5 s
constexpr int32_t kGetArchiveEntryCountTicks = 100;  // 10 s
constexpr int32_t kDecompressArchiveTicks = 3000;    // 300 s
// Feature jobs wait ten ticks per second of the library's feature time-out (default 60 s).
constexpr int32_t kFeatureTicksPerSecond = 10;
constexpr int32_t kDefaultFeatureTimeoutS = 60;
// A caller may set any int32 of seconds: the product saturates rather than overflowing into a
// negative wait that would end every job at its first tick.
constexpr int32_t FeatureTicks(int32_t feature_timeout_s) {
    const int64_t ticks = static_cast<int64_t>(kFeatureTicksPerSecond) * feature_timeout_s;
    return ticks > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ticks);
}

// "VideoWindows" waits for the decode of its range: a base, and ticks per second of content
// (2 s per second: far slower than any decoder of the sampled streams).
constexpr int32_t kVideoWindowsBaseTicks = 600;
constexpr int32_t kVideoWindowsTicksPerSecond = 20;
constexpr int32_t VideoWindowsTicks(int64_t content_end_s) {
    const int64_t ticks =
        kVideoWindowsBaseTicks + kVideoWindowsTicksPerSecond * (content_end_s < 0 ? 0 : content_end_s);
    return ticks > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ticks);
}

// Window lengths the feature check asks for.
constexpr int32_t kVideoFrontLengthS = 20;
constexpr int32_t kAudioFrontLengthS = 45;

// What an integer job yields when nothing usable arrived.
constexpr int32_t kIntJobFailure = 0;
// Job results that are library codes (the public header's): "DecompressArchive" gives
// OSTREL_STOPPED when the caller's stop flag is set at the end and OSTREL_CANNOT_READ when the
// archive cannot be opened or exceeds the archive limits; every job gives
// OSTREL_EXECUTOR_UNAVAILABLE when the executor could not be started at all (no job ran, so
// nothing was learnt about the file); "GetDuration" and "GetArchiveEntryCount" give
// OSTREL_JOB_NO_RESULT when the job gave no result (crash, time-out): the check cannot go on
// without it.

// The executor's program name, and the variable that names it in place of the lookup.
constexpr char kTaskbayName[] = "Taskbay";
constexpr char kTaskbayEnv[] = "OSTREL_TASKBAY";
// "0" here makes every job a spawned executor; else jobs fork from a job server (see
// platform/job_server.h) whenever one takes them.
constexpr char kJobServerEnv[] = "OSTREL_JOB_SERVER";
// The executor reads the unpack limit in bytes from this variable (decimal; default
// limits::kDefaultMaxUnpackBytes); the child inherits it from the library's environment.
constexpr char kMaxUnpackBytesEnv[] = "OSTREL_MAX_UNPACK_BYTES";

}  // namespace jobs

#endif
