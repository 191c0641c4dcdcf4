/*
 * Runs one job from a mode string and hex-coded arguments and returns or sends its encoded answer.
 * Execute chooses the handler and usually the time-out; the handler decodes the arguments, opens
 * the file and enters the box before media or archive code sees the path. TaskbayMain does this
 * boxed and sends the text over a channel, ExecuteJob does it unboxed and returns the text, and
 * JobServerMain hands TaskbayMain to the serving loop. The time-out in Setup must be set before
 * the box is entered, since the fallback CPU limit comes from it.
 */
#include "jobs/executor.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ark/ark.h"
#include "jobs/archive_jobs.h"
#include "jobs/hex.h"
#include "jobs/job_codec.h"
#include "jobs/job_kinds.h"
#include "jobs/jobs.h"
#include "media/decoder_threads.h"
#include "media/media.h"
#include "media/audio_windows.h"
#include "media/video_windows.h"
#include "jobs/unpack_folder.h"
#include "platform/job_box.h"
#include "platform/job_channel.h"
#include "platform/limits.h"
#include "platform/scoped_fd.h"
#include "platform/job_server.h"

namespace jobs {

namespace {

// The program name, mode, serial, channel and hex arguments, in that order.
constexpr int kArgumentCount = 5;

using IntHandler = int32_t (*)(const char* path);
using FeatureHandler = media::Front (*)(const char* path, int32_t start_s, int32_t length_s, int32_t choice);

// Thrown when a job's box cannot be built: the job does not run and nothing is sent.
struct NoBox {};

// In a process of its own (Taskbay) a job runs boxed; called in-process (tests) it does not.
struct Setup {
    bool boxed = false;
    int32_t ticks = 0;  // the kind's time-out, for the CPU limit when the caller names none
};

uint64_t CpuSeconds(const Setup& setup) {
    // Without a budget from the caller: the kind's time-out on each thread the job may run.
    const uint64_t threads = static_cast<uint64_t>(media::RequestedDecoderThreads()) + 1;
    // Milliseconds are rounded up to whole seconds: 1,500 ms count as 2 s, which with two decoder
    // threads makes 2 * (2 + 1) = 6 s plus the margin. The 64-bit product keeps a long time-out
    // from overflowing.
    const uint64_t fallback =
        static_cast<uint64_t>((setup.ticks * static_cast<int64_t>(kTickMs) + 999) / 1000) * threads +
        limits::kJobCpuMarginSeconds;
    return platform::JobCpuSecondsFromEnvironment(fallback);
}

// Opens the job's file, then closes the box behind it.
void EnterBox(const Setup& setup, platform::JobFile* file, const std::string& path, int unpack_dir_fd,
              uint64_t file_size_bytes) {
    if (!setup.boxed) return;
    file->Open(path);
    platform::JobBoxSpec spec;
    spec.address_space_bytes = limits::kJobAddressSpaceBytes;
    spec.cpu_seconds = CpuSeconds(setup);
    spec.file_size_bytes = file_size_bytes;
    spec.open_files = limits::kJobOpenFiles;
    spec.unpack_dir_fd = unpack_dir_fd;
    if (!platform::EnterJobBox(spec)) throw NoBox{};
}

// The path of a job whose arguments are one path, the job boxed with that file open in `file`;
// none when the arguments cannot be read.
std::optional<std::string> EnterPathJob(const std::string& hex_args, const Setup& setup, platform::JobFile* file) {
    std::vector<uint8_t> bytes;
    if (!HexDecode(hex_args, &bytes)) return std::nullopt;
    auto path = DecodePathArgs(bytes);
    if (path) EnterBox(setup, file, *path, -1, 0);
    return path;
}

std::string IntJob(const std::string& hex_args, IntHandler handler, const Setup& setup) {
    // Declared here rather than in EnterPathJob, so that it outlives that call and stays in scope
    // while the handler runs.
    platform::JobFile file;
    const auto path = EnterPathJob(hex_args, setup, &file);
    if (!path) return EncodeIntResult(kIntJobFailure);
    return EncodeIntResult(handler(path->c_str()));
}

std::string FeatureJob(const std::string& hex_args, FeatureHandler handler, const Setup& setup) {
    std::vector<uint8_t> bytes;
    if (!HexDecode(hex_args, &bytes)) return {};
    const auto args = DecodeRangeArgs(bytes);
    if (!args) return {};
    platform::JobFile file;
    EnterBox(setup, &file, args->path, -1, 0);
    media::Front front = handler(args->path.c_str(), args->first, args->second, args->choice);
    // A failed extraction carries its status alone.
    if (front.status != 1) front.bytes.clear();
    return EncodeFeatureResult(front.status, front.bytes);
}

std::string WindowsJob(const std::string& hex_args, Setup setup, bool video) {
    std::vector<uint8_t> bytes;
    if (!HexDecode(hex_args, &bytes)) return {};
    const auto args = DecodeWindowsArgs(bytes);
    // Renderings are of pictures: a sound job has its one; all sets together stay in the result.
    const int sets = args ? WindowSetCount(args->renders) : 0;
    // The missing-arguments test comes first because the rest dereferences args. The mask rejects
    // unknown renderings: were kRenderCount 3, the mask would be 7 and a renders value of 8 would
    // fail. A count of 0 passes and yields no starts. Count times sets is taken in 64 bits so that
    // it cannot wrap below the limit.
    if (!args || args->count < 0 || args->stride < 1 || args->first < 0 || args->length < 1 || sets < 1 ||
        (args->renders & ~((1 << media::kRenderCount) - 1)) != 0 || (!video && args->renders != kPlainRendering) ||
        static_cast<int64_t>(args->count) * sets > limits::kMaxWindowsPerJob)
        return {};
    std::vector<int32_t> starts;
    // The 64-bit s can step past INT32_MAX without overflowing, which ends the loop early. First
    // 10, stride 5 and count 3 give 10, 15, 20; first 2147483640, stride 10 and count 3 give a
    // single start.
    for (int64_t i = 0, s = args->first; i < args->count && s <= INT32_MAX; ++i, s += args->stride)
        starts.push_back(static_cast<int32_t>(s));
    // Set ahead of EnterBox, which derives the fallback CPU limit from it; Execute leaves the
    // time-out of window jobs to this line.
    setup.ticks = VideoWindowsTicks(starts.empty() ? 0 : starts.back() + args->length);
    platform::JobFile file;
    EnterBox(setup, &file, args->path, -1, 0);
    std::vector<media::VideoWindows> windows;
    if (video) {
        // Bits become renderings in ascending order: a renders value of 5 asks for renderings 0
        // and 2.
        std::vector<media::Render> renders;
        for (int32_t r = 0; r < media::kRenderCount; ++r)
            if (args->renders & (1 << r)) renders.push_back(static_cast<media::Render>(r));
        windows = media::ExtractVideoWindowSets(args->path.c_str(), starts, args->length, renders);
    } else {
        media::AudioWindows sound = media::ExtractAudioWindows(args->path.c_str(), starts, args->length);
        // Sound is recast as a single set so that the loop below serves both kinds.
        windows.resize(1);
        windows[0].status = sound.status;
        windows[0].fronts = std::move(sound.fronts);
        windows[0].alone = std::move(sound.alone);
    }
    WindowsResult result;
    result.status = windows.front().status;
    for (media::VideoWindows& set : windows) {
        // Sets are laid end to end: with two sets of three windows, the second set's first window
        // is at index 3. A failed window keeps its slot with a status and no bytes, so later
        // positions do not shift.
        for (size_t i = 0; i < set.fronts.size(); ++i) {
            FeatureResult w;
            w.status = set.fronts[i].status;
            if (w.status == 1) w.bytes = std::move(set.fronts[i].bytes);
            result.windows.push_back(std::move(w));
            result.alone.push_back(i < set.alone.size() && set.alone[i]);
        }
    }
    return EncodeWindowsResult(result);
}

int32_t ArchiveCount(const char* path) { return GetArchiveEntryCountJob(path); }

std::string DurationJob(const std::string& hex_args, const Setup& setup) {
    platform::JobFile file;
    const auto path = EnterPathJob(hex_args, setup, &file);
    if (!path) return EncodeIntResult(kIntJobFailure);
    const media::MediaDuration d = media::CheckMediaDuration(path->c_str());
    return EncodeDurationResult({d.seconds, d.claimed, d.video_choices, d.audio_choices});
}

std::string DecompressJob(const std::string& hex_args, const Setup& setup) {
    std::vector<uint8_t> bytes;
    if (!HexDecode(hex_args, &bytes)) return EncodeIntResult(OSTREL_CANNOT_READ);
    const auto strings = DecodeThreeStrings(bytes);
    if (!strings) return EncodeIntResult(OSTREL_CANNOT_READ);
    const auto budget = DecodeUnpackBudget(bytes);
    const std::string& archive_path = (*strings)[2];
    // The strings hold the folder name, the base folder and the archive path, so the first two are
    // swapped for this call. Unlike DecompressArchiveJob, a failed unpack removes nothing here.
    const int folder = OpenUnpackFolder((*strings)[1], (*strings)[0]);
    if (folder < 0) return EncodeIntResult(OSTREL_CANNOT_READ);
    const platform::ScopedFd folder_fd(folder);
    // Without a budget from the caller the entry limit stays as it is, and the byte limit is cut
    // only by free space.
    ApplyUnpackBudget(folder, budget ? &*budget : nullptr);
    platform::JobFile file;
    // No single member can outgrow the whole unpack budget.
    EnterBox(setup, &file, archive_path, folder, ark::GetArkUnpackLimit());
    return EncodeIntResult(DecompressArchiveInto(folder, archive_path));
}

// While this is null, Execute does not look at the probe modes.
testing::BoxProbe g_box_probe = nullptr;

std::string ProbeJob(const std::string& hex_args, bool unpack, Setup setup) {
    std::vector<uint8_t> bytes;
    if (!HexDecode(hex_args, &bytes)) return {};
    const auto strings = DecodeThreeStrings(bytes);
    if (!strings) return {};
    const std::string& what = (*strings)[0];
    platform::JobFile file;
    if (!unpack) {
        setup.ticks = kGetDurationTicks;
        EnterBox(setup, &file, (*strings)[1], -1, 0);
        return EncodeIntResult(g_box_probe(what, (*strings)[2], -1));
    }
    setup.ticks = kDecompressArchiveTicks;
    const int folder = OpenUnpackFolder((*strings)[1], (*strings)[2]);
    if (folder < 0) return EncodeIntResult(OSTREL_CANNOT_READ);
    const platform::ScopedFd folder_fd(folder);
    EnterBox(setup, &file, (*strings)[1], folder, ark::GetArkUnpackLimit());
    return EncodeIntResult(g_box_probe(what, (*strings)[1], folder));
}

// Takes Setup by value, so a branch can write its own time-out without touching the caller's copy.
// An unknown mode falls through to an empty text.
std::string Execute(const std::string& mode, const std::string& hex_args, Setup setup) {
    if (g_box_probe != nullptr) {
        if (mode == testing::kModeBoxProbeMedia) return ProbeJob(hex_args, false, setup);
        if (mode == testing::kModeBoxProbeUnpack) return ProbeJob(hex_args, true, setup);
    }
    if (mode == kModeGetDuration) {
        setup.ticks = kGetDurationTicks;
        return DurationJob(hex_args, setup);
    }
    if (mode == kModeGetFiletype) {
        setup.ticks = kGetFiletypeTicks;
        return IntJob(hex_args, media::GetMediaFiletype, setup);
    }
    if (mode == kModeGetStreams) {
        setup.ticks = kGetFiletypeTicks;
        return IntJob(hex_args, media::GetMediaStreams, setup);
    }
    if (mode == kModeVideoWindows) return WindowsJob(hex_args, setup, true);
    if (mode == kModeAudioWindows) return WindowsJob(hex_args, setup, false);
    // Meant for the two front jobs; the archive branches below overwrite it, and the window jobs
    // above have already returned.
    setup.ticks = FeatureTicks(kDefaultFeatureTimeoutS);
    if (mode == kModeVideoFront) return FeatureJob(hex_args, media::ExtractVideoFront, setup);
    if (mode == kModeAudioFront) return FeatureJob(hex_args, media::ExtractAudioFront, setup);
    if (mode == kModeGetArchiveEntryCount) {
        setup.ticks = kGetArchiveEntryCountTicks;
        return IntJob(hex_args, ArchiveCount, setup);
    }
    if (mode == kModeDecompressArchive) {
        setup.ticks = kDecompressArchiveTicks;
        return DecompressJob(hex_args, setup);
    }
    return {};
}

// The unpack limit is the library's setting, inherited through the environment.
void ApplyUnpackLimit() { ark::SetArkUnpackLimit(UnpackLimitSetting()); }

}  // namespace

std::string ExecuteJob(const std::string& mode, const std::string& hex_args) {
    return Execute(mode, hex_args, Setup{});
}

// Returns -1 for a wrong argument count only; after that the exit value is 0 even when the job
// failed, so the caller must judge by what arrives on the channel.
int TaskbayMain(int argc, char** argv) {
    if (argc != kArgumentCount) return -1;
    // The serial travels as the caller's unsigned counter; atoi's 32 bits, read without overflow.
    const uint32_t serial = static_cast<uint32_t>(std::strtoll(argv[2], nullptr, 10));
    const int channel = std::atoi(argv[3]);
    // A caller that is gone before we are tied to it gets no job.
    if (!platform::TieToCaller()) return 0;
    // Needed before Execute, because the unpack job reads this limit both for its budget and for
    // the box's file-size cap.
    ApplyUnpackLimit();
    std::string text;
    // Covers NoBox and also a failed allocation, such as one refused under the box's address-space
    // limit.
    try {
        Setup setup;
        setup.boxed = true;
        text = Execute(argv[1], argv[4], setup);
    } catch (...) {
        return 0;  // nothing is sent; the library's failure value applies
    }
    // Unknown modes and unreadable arguments also get here and send their empty or failure text.
    platform::SendJobResult(channel, serial, text);
    return 0;
}

namespace testing {
void SetBoxProbe(BoxProbe probe) { g_box_probe = probe; }
}  // namespace testing

int JobServerMain(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], platform::kJobServerArgument) != 0) return -1;
    char* end = nullptr;
    const long fd = std::strtol(argv[2], &end, 10);
    // The first test catches text without digits, the second catches trailing characters: "7"
    // passes, "7x" does not.
    if (end == argv[2] || *end != '\0' || fd < 0 || fd > INT32_MAX) return -1;
    const long long parent = std::strtoll(argv[3], &end, 10);
    // Process 1 is refused too: it adopts orphans, so it cannot stand for a live caller.
    if (end == argv[3] || *end != '\0' || parent <= 1 || parent > INT32_MAX) return -1;
    media::PrepareMediaLibraries();
    return platform::ServeJobs(static_cast<int>(fd), static_cast<pid_t>(parent), TaskbayMain);
}

}  // namespace jobs
