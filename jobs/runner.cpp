// The library side of a job: Taskbay MODE SERIAL CHANNEL HEXARGS, one message back on the channel.
#include <algorithm>
#include <chrono>
#include <memory>

#include "jobs/jobs.h"
#include "platform/job_box.h"
#include "platform/job_channel.h"
#include "platform/job_server.h"
#include "platform/limits.h"
#include "platform/process.h"
#include "platform/process_lookup.h"
#include "platform/task_thread.h"

namespace jobs {

namespace {

using Clock = std::chrono::steady_clock;

// The job's identity on the wire; only grows.
std::atomic<uint32_t> g_serial{0};

// An executor named in the settings wins without a search. The result may be empty, which
// RunJobText reports as a job that did not start.
std::string ExecutorPath(const JobSettings& settings) {
    return settings.executor.empty() ? FindTaskbay() : settings.executor;
}

// A null flag stands for a caller that cannot stop the job, so callers may pass nullptr freely.
bool Stopped(StopFlag stop) { return stop != nullptr && stop->load() != 0; }

// The job's CPU budget: its time-out, whole seconds rounded up, on each thread it may run (every
// thread spends from the one process budget: the decoder's threads and the reader), and a margin.
int64_t CpuSeconds(int32_t ticks) {
    // A wait of no ticks still lasts one.
    const int64_t wall = (static_cast<int64_t>(std::max<int32_t>(ticks, 1)) * kTickMs + 999) / 1000;
    // The extra one is the reader. With 4 processors and a decoder limit of at least 4 this gives
    // 5 threads, so a time-out of 1500 ms, rounded up to 2 s, allows 10 s of CPU time plus the
    // margin.
    const int64_t threads = std::min<int64_t>(platform::ProcessorCount(), limits::kMaxDecoderThreads) + 1;
    return wall * threads + limits::kJobCpuMarginSeconds;
}

// The executor of one job: forked from the job server, or spawned when no server takes it. Both
// are watched, killed and reaped alike.
class Executor {
public:
    // Tries the job server first when asked to, and falls through to spawning when that yields no
    // job. Whether forked_ is set afterwards records which way was taken, and the other methods go
    // by it.
    bool Start(const std::string& program, const std::vector<std::string>& args, int channel_fd,
               const std::vector<std::string>& env, bool job_server) {
        if (job_server) forked_ = platform::StartForkedJob(program, args, channel_fd, env);
        return forked_ != nullptr ||
               spawned_.Start(program, args, channel_fd, env, platform::ChildProcess::Stdio::kNull);
    }
    bool HasEnded() { return forked_ ? forked_->HasEnded() : spawned_.HasEnded(); }
    // After a fork spawned_ was never started, yet it is killed too, so ChildProcess::Kill has to
    // accept a child without a process. The same holds in Finish.
    void Kill() {
        if (forked_) forked_->Kill();
        spawned_.Kill();
    }
    // A job that answered: a forked one is left to end and to its server to reap; a spawned one is
    // ours to reap.
    void Finish() {
        if (forked_) forked_->Dismiss();
        spawned_.Kill();
    }

private:
    std::unique_ptr<platform::ForkedJob> forked_;
    platform::ChildProcess spawned_;
};

}  // namespace

std::string FindTaskbay() {
    return platform::FindCompanionProgram(kTaskbayName, kTaskbayEnv,
                                          {OSTREL_TASKBAY_FROM_LIBDIR, OSTREL_TASKBAY_FROM_BINDIR});
}

// Runs one job from start to end and returns its text. A missing program or a failed start sets
// `not_started`; a channel that does not open, a time-out, a stop, and a refused or empty message
// return nullopt with it left false. Both flags end the wait alike; they are separate so that a
// caller can give up one job without stopping the rest.
std::optional<std::string> RunJobText(const std::string& mode, const std::string& hex_args, int32_t ticks,
                                      StopFlag stop, bool* not_started, StopFlag cancel, const JobSettings& settings) {
    if (not_started != nullptr) *not_started = false;
    const int32_t cap = settings.tick_cap;
    // With a cap of 100, 250 ticks become 100, 40 stay 40, and 0 or less becomes 100. A cap of 0
    // or less changes nothing. This must come before CpuSeconds, so that the CPU budget follows
    // the shortened time-out.
    if (cap > 0 && (ticks <= 0 || ticks > cap)) ticks = cap;
    // The increment is atomic, so jobs started at the same time on several threads get different
    // serials; the first job gets 1.
    const uint32_t serial = ++g_serial;
    const std::string program = ExecutorPath(settings);
    if (program.empty()) {
        if (not_started != nullptr) *not_started = true;
        return std::nullopt;
    }

    platform::JobChannel channel;
    if (!channel.Open(serial)) return std::nullopt;
    Executor child;
    // The order is that of Taskbay's command line, after the program's own name. The descriptor
    // given here is the number the child knows the channel by, not our write_fd(), which Start
    // receives separately.
    const std::vector<std::string> args = {program, mode, std::to_string(serial),
                                           std::to_string(platform::ChildProcess::kChannelFd), hex_args};
    if (!child.Start(program, args, channel.write_fd(), platform::JobEnvironment(CpuSeconds(ticks)),
                     settings.job_server)) {
        if (not_started != nullptr) *not_started = true;
        return std::nullopt;
    }
    // From here the child's side holds the write end. A copy kept open here would hide from the
    // reading end that the last writer has gone.
    channel.CloseWriteEnd();

    using Status = platform::JobChannel::Status;
    const auto tick = std::chrono::milliseconds(kTickMs);
    // Deadlines are absolute: each follows the previous one by a tick, not the moment we woke, so
    // small delays do not add up over a long job.
    Clock::time_point next_tick = Clock::now() + tick;
    int32_t ticks_left = ticks;
    Status status = Status::kPending;
    for (;;) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - Clock::now());
        // A deadline already past gives a negative wait, which becomes 0: the channel is looked at
        // once without sleeping.
        status = channel.Wait(static_cast<int>(std::max<int64_t>(0, wait.count())));
        if (status != Status::kPending) break;
        // The wait is cut to whole milliseconds and may end just short of the tick. Going round
        // again keeps such an early return from using up a tick.
        if (Clock::now() < next_tick) continue;
        next_tick += tick;
        if (Stopped(stop) || Stopped(cancel)) break;
        // Counted at the end of a tick: 3 ticks give up at the third deadline, and 0 or 1 at the
        // first. Flags and the child's end are also looked at only here, so a stop may take up to
        // a tick to be noticed, while a message ends the wait at once.
        if (--ticks_left <= 0) break;
        if (child.HasEnded()) break;
    }
    // However the wait ended, a result already in the channel has arrived and counts; a child that
    // has ended cannot add to it.
    if (status == Status::kPending) status = channel.Drain();
    // A child that answered has nothing left to do; one that did not is given up. Either way it
    // ends: a spawned one is reaped before we return, a forked one by its server.
    if (status == Status::kAccepted) {
        child.Finish();
    } else {
        child.Kill();
    }
    // An accepted but empty message counts as no result, so a returned text is never empty.
    if (status != Status::kAccepted || channel.text().empty()) return std::nullopt;
    return channel.text();
}

namespace {

// `no_result` is what a started job that gave nothing usable yields.
int32_t RunIntJobOr(const std::string& mode, const std::string& hex_args, int32_t ticks, StopFlag stop,
                    int32_t no_result, const JobSettings& settings) {
    bool not_started = false;
    int32_t value = no_result;
    if (auto text = RunJobText(mode, hex_args, ticks, stop, &not_started, nullptr, settings)) {
        // A text that does not decode is treated like a job that gave nothing.
        value = DecodeIntResult(*text).value_or(no_result);
    }
    // Tested first, so a stopped unpacking reports OSTREL_STOPPED even if the executor never
    // started or a value had already arrived. Other modes do not report a stop separately.
    if (mode == kModeDecompressArchive && Stopped(stop)) return OSTREL_STOPPED;
    if (not_started) return OSTREL_EXECUTOR_UNAVAILABLE;
    return value;
}

}  // namespace

int32_t RunIntJob(const std::string& mode, const std::string& hex_args, int32_t ticks, StopFlag stop,
                  const JobSettings& settings) {
    return RunIntJobOr(mode, hex_args, ticks, stop, kIntJobFailure, settings);
}

// Nullopt covers every failure, including an executor that did not start; unlike the integer jobs,
// this one does not tell them apart.
std::optional<FeatureResult> RunFeatureJob(const std::string& mode, const std::string& hex_args, int32_t ticks,
                                           StopFlag stop, StopFlag cancel, const JobSettings& settings) {
    auto text = RunJobText(mode, hex_args, ticks, stop, nullptr, cancel, settings);
    if (!text) return std::nullopt;
    return DecodeFeatureResult(*text);
}

// Fills only the member that belongs to the mode: `feature` for the two front modes, `value` for
// the rest. The other keeps its default.
JobResult RunJob(const std::string& mode, const std::string& hex_args, int32_t ticks, StopFlag stop,
                 const JobSettings& settings) {
    JobResult result;
    if (mode == kModeVideoFront || mode == kModeAudioFront) {
        result.feature = RunFeatureJob(mode, hex_args, ticks, stop, nullptr, settings);
    } else {
        result.value = RunIntJob(mode, hex_args, ticks, stop, settings);
    }
    return result;
}

int32_t GetDuration(const std::string& path, StopFlag stop, const JobSettings& settings) {
    return RunIntJobOr(kModeGetDuration, EncodePathArgs(path), kGetDurationTicks, stop, OSTREL_JOB_NO_RESULT, settings);
}

// Both fields change together: they hold the no-result code until a text decodes, and the
// unavailable code when the executor did not start.
DurationResult GetCheckedDuration(const std::string& path, StopFlag stop, const JobSettings& settings) {
    bool not_started = false;
    DurationResult result;
    result.seconds = result.claimed = OSTREL_JOB_NO_RESULT;
    if (auto text = RunJobText(kModeGetDuration, EncodePathArgs(path), kGetDurationTicks, stop, &not_started, nullptr,
                               settings)) {
        if (auto decoded = DecodeDurationResult(*text)) result = *decoded;
    }
    if (not_started) result.seconds = result.claimed = OSTREL_EXECUTOR_UNAVAILABLE;
    return result;
}

int32_t GetFiletype(const std::string& path, StopFlag stop, const JobSettings& settings) {
    return RunIntJob(kModeGetFiletype, EncodePathArgs(path), kGetFiletypeTicks, stop, settings);
}

int32_t GetStreams(const std::string& path, StopFlag stop, const JobSettings& settings) {
    return RunIntJob(kModeGetStreams, EncodePathArgs(path), kGetFiletypeTicks, stop, settings);
}

namespace {

std::optional<WindowsResult> RunWindowsJob(const char* mode, const WindowsArgs& args, StopFlag stop,
                                           const JobSettings& settings) {
    // Widened to 64 bits before multiplying and adding. First 10, stride 5, count 3 and length 4
    // give 10 + 15 + 4 = 29, from which the time-out is worked out.
    const int64_t end = static_cast<int64_t>(args.first) + static_cast<int64_t>(args.stride) * args.count + args.length;
    auto text = RunJobText(mode, EncodeWindowsArgs(args), VideoWindowsTicks(end), stop, nullptr, nullptr, settings);
    if (!text) return std::nullopt;
    auto result = DecodeWindowsResult(*text);
    // The answer must hold one window per position and set: a count of 3 with 2 sets needs exactly
    // 6. Anything else is dropped whole, so callers can index by the counts they asked for.
    if (!result || result->status != 1 ||
        result->windows.size() != static_cast<size_t>(args.count) * static_cast<size_t>(WindowSetCount(args.renders)))
        return std::nullopt;
    return result;
}

}  // namespace

std::optional<WindowsResult> VideoWindows(const WindowsArgs& args, StopFlag stop, const JobSettings& settings) {
    return RunWindowsJob(kModeVideoWindows, args, stop, settings);
}

std::optional<WindowsResult> AudioWindows(const WindowsArgs& args, StopFlag stop, const JobSettings& settings) {
    return RunWindowsJob(kModeAudioWindows, args, stop, settings);
}

int32_t GetArchiveEntryCount(const std::string& path, StopFlag stop, const JobSettings& settings) {
    return RunIntJobOr(kModeGetArchiveEntryCount, EncodePathArgs(path), kGetArchiveEntryCountTicks, stop,
                       OSTREL_JOB_NO_RESULT, settings);
}

int32_t DecompressArchive(const std::string& unpack_name, const std::string& base_dir, const std::string& archive_path,
                          StopFlag stop, const UnpackBudget* budget, const JobSettings& settings) {
    // The argument text has two forms, with and without a budget; a null budget sends only the
    // three strings.
    const std::string args = budget != nullptr ? EncodeUnpackArgs(unpack_name, base_dir, archive_path, *budget)
                                               : EncodeThreeStrings(unpack_name, base_dir, archive_path);
    return RunIntJob(kModeDecompressArchive, args, kDecompressArchiveTicks, stop, settings);
}

std::optional<FeatureResult> VideoFront(const std::string& path, int32_t start_s, int32_t length_s, int32_t ticks,
                                        StopFlag stop, StopFlag cancel, int32_t choice, const JobSettings& settings) {
    return RunFeatureJob(kModeVideoFront, EncodeRangeArgs(path, start_s, length_s, choice), ticks, stop, cancel,
                         settings);
}

std::optional<FeatureResult> AudioFront(const std::string& path, int32_t start_s, int32_t length_s, int32_t ticks,
                                        StopFlag stop, StopFlag cancel, int32_t choice, const JobSettings& settings) {
    return RunFeatureJob(kModeAudioFront, EncodeRangeArgs(path, start_s, length_s, choice), ticks, stop, cancel,
                         settings);
}

// Process 1200 and thread 1207 give "1200_1207". The name tells threads apart, not calls: the same
// thread gets the same name each time. RemoveStaleUnpackFolders relies on this form to find the
// owning process.
int MakeUniqueName(std::string* out) {
    *out = std::to_string(platform::CurrentProcessId()) + "_" + std::to_string(platform::CurrentThreadId());
    return 0;
}

std::string MakeUniqueName() {
    std::string name;
    MakeUniqueName(&name);
    return name;
}

namespace testing {

// Only looks ahead and reserves nothing: a job started in between takes this serial.
uint32_t NextSerial() { return g_serial.load() + 1; }

}  // namespace testing

}  // namespace jobs
