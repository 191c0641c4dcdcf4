// What the jobs module offers the library: every media or archive step runs in a fresh Taskbay
// process; these calls start it, wait in 100 ms ticks and return the decoded result. A crash or
// hang in the executor costs the caller only the job's time-out.
//
// All state lives per run, so jobs may run from several threads at once. Every call takes the
// caller's JobSettings (DefaultJobSettings() when it holds none).
#ifndef OSTREL_JOBS_JOBS_H
#define OSTREL_JOBS_JOBS_H

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jobs/hex.h"
#include "jobs/job_kinds.h"
#include "jobs/job_codec.h"
#include "jobs/job_settings.h"

namespace jobs {

// The caller's stop flag (the API handle's); may be null. A non-zero value ends the wait at the
// next tick.
using StopFlag = const std::atomic<int32_t>*;

// The generic runner: starts Taskbay with `mode` and the already hex-encoded arguments, waits at
// most `ticks` ticks of kTickMs, and returns the accepted result text, or nothing when no usable
// result arrived (executor missing, crash, time-out, stop, stale serial, malformed or empty text).
// `not_started`, when given, tells whether the executor could not be started at all. `cancel`
// (may be null) ends the wait as `stop` does: a caller gives up one job of several without
// stopping the others.
std::optional<std::string> RunJobText(const std::string& mode, const std::string& hex_args, int32_t ticks,
                                      StopFlag stop, bool* not_started = nullptr, StopFlag cancel = nullptr,
                                      const JobSettings& settings = DefaultJobSettings());

// Any job, as the mode says: for the four integer kinds `value` is the decoded int32 or the kind's
// failure value (and `feature` is empty); for "VideoFront" and "AudioFront" `feature` is the record
// or empty (and `value` is 0).
struct JobResult {
    int32_t value = 0;
    std::optional<FeatureResult> feature;
};
JobResult RunJob(const std::string& mode, const std::string& hex_args, int32_t ticks, StopFlag stop,
                 const JobSettings& settings = DefaultJobSettings());

// The four integer jobs: the decoded int32, or the kind's failure value (0);
// OSTREL_EXECUTOR_UNAVAILABLE when the executor could not be started. "DecompressArchive" returns
// OSTREL_STOPPED whenever the stop flag is set at the end, whatever the job produced.
int32_t RunIntJob(const std::string& mode, const std::string& hex_args, int32_t ticks, StopFlag stop,
                  const JobSettings& settings = DefaultJobSettings());

// The two feature jobs: the record, or nothing.
std::optional<FeatureResult> RunFeatureJob(const std::string& mode, const std::string& hex_args, int32_t ticks,
                                           StopFlag stop, StopFlag cancel = nullptr,
                                           const JobSettings& settings = DefaultJobSettings());

// Typed calls with the shipped time-outs; each gives OSTREL_EXECUTOR_UNAVAILABLE when the executor
// cannot be started. GetDuration and GetArchiveEntryCount give OSTREL_JOB_NO_RESULT when the job gave
// no result; the count is OSTREL_CANNOT_READ for an archive that opens but cannot be listed.
int32_t GetDuration(const std::string& path, StopFlag stop,
                    const JobSettings& settings = DefaultJobSettings());  // 50 ticks
// The same job with all it found; seconds (and claimed) are -501 / -502 as above.
DurationResult GetCheckedDuration(const std::string& path, StopFlag stop,
                                  const JobSettings& settings = DefaultJobSettings());
int32_t GetFiletype(const std::string& path, StopFlag stop,
                    const JobSettings& settings = DefaultJobSettings());  // 50 ticks, failure 0
int32_t GetArchiveEntryCount(const std::string& path, StopFlag stop,
                             const JobSettings& settings = DefaultJobSettings());  // 100 ticks
// 3000 ticks; failure 0; -303 when stopped; -401 when the archive cannot be opened, exceeds the
// budget or did not reach the folder whole (the folder then holds the members that did).
// `budget` is what an outer archive left (nothing: the full limits).
int32_t DecompressArchive(const std::string& unpack_name, const std::string& base_dir, const std::string& archive_path,
                          StopFlag stop, const UnpackBudget* budget = nullptr,
                          const JobSettings& settings = DefaultJobSettings());
// Feature time-out in ticks: FeatureTicks(seconds) = 10 x seconds (the library's setting),
// saturating at INT32_MAX.
// `choice`: which of the file's streams of that kind (0: the one always used; see the duration
// job's choice counts).
std::optional<FeatureResult> VideoFront(const std::string& path, int32_t start_s, int32_t length_s, int32_t ticks,
                                        StopFlag stop, StopFlag cancel = nullptr, int32_t choice = 0,
                                        const JobSettings& settings = DefaultJobSettings());
std::optional<FeatureResult> AudioFront(const std::string& path, int32_t start_s, int32_t length_s, int32_t ticks,
                                        StopFlag stop, StopFlag cancel = nullptr, int32_t choice = 0,
                                        const JobSettings& settings = DefaultJobSettings());

// Registration's kinds. GetStreams: media::kHasVideo | media::kHasAudio, 0 on failure (50 ticks).
// VideoWindows: every window of `args` from one decode, waiting VideoWindowsTicks of its range;
// nothing when the job gave no usable result.
int32_t GetStreams(const std::string& path, StopFlag stop, const JobSettings& settings = DefaultJobSettings());
std::optional<WindowsResult> VideoWindows(const WindowsArgs& args, StopFlag stop,
                                          const JobSettings& settings = DefaultJobSettings());
// AudioWindows: the same for the sound windows (one shared decode, see media/audio_windows.h).
std::optional<WindowsResult> AudioWindows(const WindowsArgs& args, StopFlag stop,
                                          const JobSettings& settings = DefaultJobSettings());

// The unpack folder name of the calling thread: "%u_%u" of the process id and the thread id.
// Writes it into `out` and returns 0.
int MakeUniqueName(std::string* out);
std::string MakeUniqueName();

// The executor that jobs start: $OSTREL_TASKBAY, else Taskbay beside libostrelapi.so, else beside
// the calling program, else on PATH. Empty when none is found (jobs then fail at once).
std::string FindTaskbay();

// Seams for tests only.
namespace testing {
// The serial number the next job will carry.
uint32_t NextSerial();
}  // namespace testing

}  // namespace jobs

#endif
