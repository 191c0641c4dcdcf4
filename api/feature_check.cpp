// CheckByFeature and its export: the windows, the request the matching servers read and the
// verdict of their answer.
#include "api/feature_check.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "api/answer.h"
#include "api/api_log.h"
#include "api/api_state.h"
#include "api/feature_check_windows.h"
#include "api/file_hash.h"
#include "api/framing.h"
#include "api/handle.h"
#include "api/requests.h"
#include "api/upload_check_codes.h"
#include "api/window_plan.h"
#include "jobs/jobs.h"
#include "platform/coding.h"
#include "platform/limits.h"

namespace api {
namespace {

// Polled between the phases of a check. The jobs are given the address of this same flag, so one
// store ends both the running jobs and the check around them.
bool Stopped(const OstrelAPI* api) { return api->stop.load() != 0; }

int32_t FeatureJobTicks() { return jobs::FeatureTicks(FeatureTimeoutS()); }

// The windows in the order the check uses them: the video windows, then the audio windows, of
// the given stream choices; a kind whose choice is negative has none.
std::vector<WindowRequest> WindowRequests(const WindowPlan& plan, int32_t video_choice = 0, int32_t audio_choice = 0) {
    // A window's position in this list is its slot number in WindowJobs, so the order here must
    // match the `first` values handed to ExtractWindows.
    std::vector<WindowRequest> windows;
    if (video_choice >= 0)
        for (int i = 0; i < kWindowsPerKind; ++i)
            windows.push_back({true, plan.video_start[i], kVideoWindowS, video_choice});
    // With a negative video choice the audio windows start at slot 0, otherwise at slot
    // kWindowsPerKind.
    if (audio_choice >= 0)
        for (int i = 0; i < kWindowsPerKind; ++i)
            windows.push_back({false, plan.audio_start[i], kAudioWindowS, audio_choice});
    return windows;
}

// Uses the windows of one kind in turn (from slot `first`), as if each job ran when its turn
// came. The status is shared with the other kind's loop: a window whose job gives no result
// keeps the status it had. The first negative status ends the loop; the windows after it are
// given up.
void ExtractWindows(WindowJobs& windows, size_t first, bool video, const int32_t (&starts)[kWindowsPerKind],
                    int32_t* status, FeatureBlock* block) {
    const int32_t length = video ? kVideoWindowS : kAudioWindowS;
    for (int i = 0; i < kWindowsPerKind; ++i) {
        const int c = i + 1;
        const int32_t s = starts[i];
        if (video)
            Log(kLogDebug, "[CheckByFeature] video Feature Extract Start : count=%d, start=%d, end=%d", c, s,
                s + length);
        else
            Log(kLogDebug, "[CheckByFeature] audio Feature Extract Start : count=%d, start=%d, end=%d ", c, s,
                s + length);
        // Blocks until the window's job has ended, or runs the job on this thread if no helper has
        // claimed it. Windows are taken in plan order, so the entries keep that order in the block
        // however the jobs finish.
        const auto result = windows.Take(first + static_cast<size_t>(i));
        // Without a result no entry is added either, so the size logged below is still that of the
        // entry before, or 0 if there was none.
        if (result) {
            *status = result->status;
            // Added before the status is tested: a result with a negative status still leaves its
            // entry in the block, if only a length word of 0.
            block->AddEntry(result->bytes.data(), result->bytes.size());
        }
        Log(kLogDebug,
            video ? "[CheckByFeature] video Feature Extract End : count=%d, ret=%d, return size=%d"
                  : "[CheckByFeature] audio Feature Extract End : count=%d, ret=%d, return size=%d",
            c, *status, block->last_entry_size());
        if (*status < 0) {
            Log(kLogError,
                video ? "[CheckByFeature] video feature extract failed : count=%d, start=%d, end=%d, ret=%d, "
                        "return size=%d"
                      : "[CheckByFeature] audio feature extract failed : count=%d, start=%d, end=%d, ret=%d, "
                        "return size=%d",
                c, s, s + length, *status, block->last_entry_size());
            // Only sets their cancel flags and does not wait. With two windows and a failure in
            // the first, slot first + 1 is given up.
            for (int j = i + 1; j < kWindowsPerKind; ++j) windows.GiveUp(first + static_cast<size_t>(j));
            return;
        }
    }
}

// Widened before the multiplication, because 3000 s is already 3,000,000,000 microseconds and does
// not fit in an int32_t.
int64_t Microseconds(const WallClock& t) { return static_cast<int64_t>(t.seconds) * 1000000 + t.microseconds; }

// Sends one feature request and turns the answer into the record: 1, or a negative code.
int32_t AskServer(OstrelAPI* api, const FeatureRequestFields& fields, OstrelResult* record) {
    // The selector picks the connection, the server kind in the request and the code range the
    // answer is read in, so it must not change during the exchange.
    Connection* c = &SelectedConnection(api);
    int32_t rc = SendRequest(c, BuildFeatureRequest(fields, ServerKindFor(api)));
    if (rc != 0) return rc;

    // Started after the request has gone out, so the logged time covers waiting for the answer,
    // reading it and parsing it, but not the upload of the blocks.
    WallClock start;
    ReadWallClock(&start);
    ResponseHeader header;
    rc = ReceiveResponseHeader(c, &api->stop, &header);
    if (rc != 0) return rc;
    Log(kLogDebug, "[CheckByFeature] return code = %d", header.code);

    // The message must be read in full before returning, also for an error code, since the same
    // connection carries the next request of this check.
    if (header.length > 0) {
        std::array<char, limits::kServerMessageBytes> message{};
        rc = ReceiveMessage(c, &api->stop, header.length, message.data(), message.size());
        if (rc != 0) return rc;
        if (header.code < 0) {
            Log(kLogError, "[CheckByFeature] error msg = %s\n", message.data());
            // A refusal to judge counts as a completed exchange and becomes a pass for the
            // selected server. Other negative codes go to the caller unchanged, with the record
            // untouched.
            if (header.code != kFeatureNotJudged) return header.code;
            record->code = FeatureNotJudgedCode(api->selector, record->code);
            return 1;
        }
        // Runs before the verdict is set below, because FeatureVerdictCode keeps the parsed code
        // when it does not know the server's return code.
        ParseAnswer(api->selector, message.data(), record);
    }

    WallClock end;
    ReadWallClock(&end);
    Log(kLogInfo, "[CheckByFeature] response time = %.2fs",
        static_cast<double>(Microseconds(end) - Microseconds(start)) / 1000000.0);

    record->code = FeatureVerdictCode(header.code, api->selector, record->code);
    return 1;
}

bool IsMatch(int32_t code) { return code == OSTREL_VERDICT_VIDEO_MATCH || code == OSTREL_VERDICT_AUDIO_MATCH; }

// A report of 0 or less still counts as one stream, the one used at first. The upper limit bounds
// the jobs and requests a file with very many streams can cause.
int32_t ChoiceCount(int32_t reported) { return std::clamp<int32_t>(reported, 1, limits::kMaxStreamChoices); }

}  // namespace

// Hashes the file, measures its duration, plans the windows from it, extracts the fingerprints as
// jobs and asks the selected server. If that gives no match, the file's further streams are tried
// with the same window positions, one request per round. A cheap step that can end the check comes
// before the costly ones, and the stop flag is tested after each step that runs jobs.
int32_t CheckByFeature(OstrelAPI* api, const char* key, const char* path, int32_t file_type, OstrelResult* record) {
    const std::string_view key_text = key != nullptr ? key : "";
    Log(kLogDebug, "[CheckByFeature] start - key=%s, filepath=%s", key_text.data(), OrNull(path));

    FileIdentity id;
    // This variable is also the status the window loops share, so it enters them as a non-negative
    // value.
    int32_t status = HashIdentity(path, &id);
    if (status < 0) return status;
    Log(kLogDebug, "[CheckByFeature] hash1=%s,hash2=%s,filesize=%llu", id.hash1, id.hash2,
        static_cast<unsigned long long>(id.size));

    // The measured length, not the one the container claims, decides the range test, the window
    // positions and the duration sent to the server.
    const jobs::DurationResult measured = jobs::GetCheckedDuration(path, &api->stop, api->settings.jobs);
    const int32_t duration = measured.seconds;
    if (measured.claimed != duration)
        Log(kLogInfo, "[CheckByFeature] the container claims %d s, its packets end at %d s", measured.claimed,
            duration);
    Log(kLogDebug, "[CheckByFeature] duration = %d", duration);
    // Tested before the duration is looked at, so that a stop during the measurement is reported
    // as a stop and not as a file of unusable length.
    if (Stopped(api)) return OSTREL_STOPPED;
    // A job that crashed or hung on the file tells nothing about its length: no "passes".
    if (duration == OSTREL_JOB_NO_RESULT || duration == OSTREL_EXECUTOR_UNAVAILABLE) return duration;
    // A length out of range is answered here without extracting anything or asking the server.
    if (!FeatureDurationInRange(duration)) {
        Log(kLogError, "[CheckByFeature] duration error");
        record->code = OSTREL_VERDICT_VIDEO_PASS;
        return 1;
    }

    const WindowPlan plan = PlanWindows(duration);
    const std::vector<WindowRequest> requests = WindowRequests(plan);
    FeatureBlock video;
    FeatureBlock audio;
    {
        // All windows of both kinds are queued at once, so audio jobs may already run while the
        // video results are taken. The scope matters: its end cancels and joins whatever is left.
        WindowJobs windows(path, requests, FeatureJobTicks(), &api->stop,
                           WindowParallelism(requests.size(), api->settings.window_parallelism), api->settings.jobs);
        ExtractWindows(windows, 0, true, plan.video_start, &status, &video);
        // Returning from inside the scope runs the destructor of `windows`, which cancels the
        // audio jobs and waits for their threads.
        if (Stopped(api)) return OSTREL_STOPPED;
        // A negative status from either loop does not end the check. The request then goes out
        // with the entries collected so far.
        ExtractWindows(windows, kWindowsPerKind, false, plan.audio_start, &status, &audio);
        // Windows given up end here, before the server is asked.
    }
    Log(kLogDebug, "[CheckByFeature] received video feature size=%d", static_cast<int32_t>(video.length()));
    Log(kLogDebug, "[CheckByFeature] received audio feature size=%d", static_cast<int32_t>(audio.length()));
    if (Stopped(api)) return OSTREL_STOPPED;

    FeatureRequestFields fields;
    // The fields only borrow: the key belongs to the caller, the hashes to `id` and the blocks to
    // this function. All must outlive every AskServer call below, including those made with copies
    // of `fields`.
    fields.key = key_text;
    fields.hash1 = id.hash1;
    fields.hash2 = id.hash2;
    fields.filesize = id.size;
    fields.duration_s = duration;
    fields.has_video = file_type == kFileTypeVideo;
    fields.video = &video;
    fields.audio = &audio;
    int32_t rc = AskServer(api, fields, record);
    // A request without video carries no other video stream either.
    const int32_t video_choices = fields.has_video ? ChoiceCount(measured.video_choices) : 1;
    // With 3 video and 2 audio streams, round 1 sends video 1 with audio 1, and round 2 sends
    // video 2 with the audio blocks of stream 0.
    const int32_t audio_choices = ChoiceCount(measured.audio_choices);
    // Further streams are tried only after a completed exchange without a match. A match is final
    // and a failure is returned as it is.
    if (rc != 1 || IsMatch(record->code)) return rc;

    // The other streams a player may present: one request each, the file matches if any does.
    // A kind with no further stream sends the blocks of the stream always used again.
    const OstrelResult first = *record;
    for (int32_t k = 1; k < std::max(video_choices, audio_choices); ++k) {
        // A choice of -1 marks a kind that has run out of streams: no windows are queued for it
        // and its first block is reused.
        const int32_t video_choice = k < video_choices ? k : -1;
        const int32_t audio_choice = k < audio_choices ? k : -1;
        const std::vector<WindowRequest> more = WindowRequests(plan, video_choice, audio_choice);
        FeatureBlock other_video;
        FeatureBlock other_audio;
        int32_t other_status = 0;
        {
            WindowJobs windows(path, more, FeatureJobTicks(), &api->stop,
                               WindowParallelism(more.size(), api->settings.window_parallelism), api->settings.jobs);
            if (video_choice >= 0) ExtractWindows(windows, 0, true, plan.video_start, &other_status, &other_video);
            if (Stopped(api)) return OSTREL_STOPPED;
            if (audio_choice >= 0)
                ExtractWindows(windows, video_choice >= 0 ? kWindowsPerKind : 0, false, plan.audio_start, &other_status,
                               &other_audio);
        }
        if (Stopped(api)) return OSTREL_STOPPED;
        FeatureRequestFields other = fields;
        if (video_choice >= 0) other.video = &other_video;
        if (audio_choice >= 0) other.audio = &other_audio;
        // Each round starts from the first answer, so nothing parsed in an earlier round can carry
        // over into this one.
        OstrelResult answer = first;
        rc = AskServer(api, other, &answer);
        // A failed exchange ends the check with its code, even though the first request was
        // answered. The record still holds that first answer.
        if (rc != 1) return rc;
        if (IsMatch(answer.code)) {
            *record = answer;
            return 1;
        }
    }
    *record = first;
    return 1;
}

// An empty entry still takes its length word, so the number of entries stays readable: 10 bytes
// followed by an empty entry make a block of 4 + 10 + 4 = 18 bytes.
void FeatureBlock::AddEntry(const uint8_t* bytes, size_t n) {
    platform::PutFixed32(&bytes_, static_cast<uint32_t>(n));
    if (n > 0) bytes_.insert(bytes_.end(), bytes, bytes + n);
    last_entry_size_ = static_cast<int32_t>(n);
}

// Must count the same fields BuildFeatureRequest adds. A 10-byte key, 100 bytes of audio and 200
// of video give 68 + 10 + 100 + 4 + 200 = 382, and without video 178.
uint32_t FeatureBodyLength(const FeatureRequestFields& f) {
    uint32_t n = kFeatureBodyFixedBytes + static_cast<uint32_t>(f.key.size()) + f.audio->length();
    if (f.has_video) n += kFeatureVideoLengthBytes + f.video->length();
    return n;
}

// The order of the calls is the layout the server reads, so fields cannot be moved or dropped.
// Both block pointers are followed without a test, the video one only if has_video is set.
Request BuildFeatureRequest(const FeatureRequestFields& f, int32_t server_kind) {
    Request request(kCmdCheckByFeature, server_kind);
    request.AddText(f.key.data(), f.key.size());
    request.AddBytes(f.hash1, kPartHashChars);
    request.AddBytes(f.hash2, kPartHashChars);
    request.AddUInt64(f.filesize);
    request.AddInt32(f.duration_s);
    if (f.has_video) {
        request.AddInt32(static_cast<int32_t>(f.video->length()));
        request.AddBytes(f.video->bytes().data(), f.video->length());
    }
    request.AddInt32(static_cast<int32_t>(f.audio->length()));
    request.AddBytes(f.audio->bytes().data(), f.audio->length());
    return request;
}

// With the audio selector 10310 is a match, while a plain 310 is unknown and leaves `code` as it
// was. Both pass codes give the same verdict.
int32_t FeatureVerdictCode(int32_t return_code, int32_t selector, int32_t code) {
    const bool audio = selector == kSelectAudio;
    const int32_t base = audio ? kAudioCodeBase : 0;
    if (return_code == base + kFeaturePass || return_code == base + kFeaturePassOther)
        return audio ? OSTREL_VERDICT_AUDIO_PASS : OSTREL_VERDICT_VIDEO_PASS;
    if (return_code == base + kFeatureMatch) return audio ? OSTREL_VERDICT_AUDIO_MATCH : OSTREL_VERDICT_VIDEO_MATCH;
    return code;
}

int32_t FeatureNotJudgedCode(int32_t selector, int32_t code) {
    if (selector == kSelectVideo) return OSTREL_VERDICT_VIDEO_PASS;
    if (selector == kSelectAudio) return OSTREL_VERDICT_AUDIO_PASS;
    return code;
}

}  // namespace api

extern "C" {

// Checked like every other entry: a null or dead handle must not crash the caller.
OSTRELAPI_EXPORT int32_t OstrelAPICheckByFeature(OstrelAPI* api, const char* key, const char* path, int32_t file_type,
                                                 OstrelResult* result) {
    const int32_t rc = api::ValidateHandle(api);
    if (rc != 0) return rc;
    // The key is not tested, because a null key is valid and is sent as an empty one.
    if (path == nullptr || result == nullptr) return OSTREL_MISSING_ARGUMENT;
    return api::CheckByFeature(api, key, path, file_type, result);
}

}  // extern "C"
