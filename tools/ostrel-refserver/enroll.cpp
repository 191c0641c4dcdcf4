#include "enroll.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "jobs/jobs.h"
#include "platform/thread.h"
#include "platform/wait.h"

namespace refserver {

namespace {

// Registration waits as long as a client with the default feature time-out would.
constexpr int32_t kFeatureTicks = jobs::FeatureTicks(jobs::kDefaultFeatureTimeoutS);
// A window that ends this close to the end of the file has too few samples to match on.
constexpr int32_t kVideoTailS = int32_t(kMinVideoOverlap / 4);
constexpr int32_t kAudioTailS = int32_t(kMinAudioOverlap / 4) + 2;  // words need two seconds of context
constexpr int kMaxWorkers = 16;

std::vector<int32_t> Starts(int32_t duration, int32_t stride, int32_t tail) {
    std::vector<int32_t> out;
    if (stride < 1) stride = 1;
    for (int32_t s = 0; s == 0 || s + tail <= duration; s += stride) out.push_back(s);
    return out;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int32_t JobFingerprintSource::Duration(const std::string& path) { return jobs::GetDuration(path, nullptr); }

std::optional<std::vector<uint8_t>> JobFingerprintSource::VideoWindow(const std::string& path, int32_t start) {
    auto r = jobs::VideoFront(path, start, jobs::kVideoFrontLengthS, kFeatureTicks, nullptr);
    if (!r || r->status != 1) return std::nullopt;
    return r->bytes;
}

std::optional<std::vector<uint8_t>> JobFingerprintSource::AudioWindow(const std::string& path, int32_t start) {
    auto r = jobs::AudioFront(path, start, jobs::kAudioFrontLengthS, kFeatureTicks, nullptr);
    if (!r || r->status != 1) return std::nullopt;
    return r->bytes;
}

std::vector<int32_t> VideoStarts(int32_t duration, int32_t stride) { return Starts(duration, stride, kVideoTailS); }
std::vector<int32_t> AudioStarts(int32_t duration, int32_t stride) { return Starts(duration, stride, kAudioTailS); }

bool Enroll(Registry& registry, FingerprintSource& source, const std::string& path, const EnrollOptions& options,
            EnrollResult* result, std::string* error, const std::function<void(int, int)>& progress) {
    FileIdentity identity;
    if (!ComputeFileIdentity(path, &identity, error)) return false;
    if (auto existing = registry.FindFile(identity)) {
        *error = "already registered as content " + std::to_string(existing->id);
        return false;
    }
    Content content;
    content.id = options.id ? *options.id : registry.NextContentId();
    content.set = options.set;
    content.audio_id = options.audio_id.empty() ? std::to_string(content.id) : options.audio_id;
    content.title = options.title.empty() ? BaseName(path) : options.title;
    content.passes = options.passes;
    if (content.audio_id.size() > 31) {
        *error = "audio id longer than 31 characters";
        return false;
    }

    int32_t duration = 0;
    *result = EnrollResult{};
    struct Task {
        bool video;
        int32_t start;
        std::optional<std::vector<uint8_t>> bytes;
    };
    std::vector<Task> tasks;
    if (!content.passes) {
        // No duration: not media (or too short to say); its hashes still find exact copies.
        duration = std::max(0, source.Duration(path));
        if (duration > 0) {
            for (int32_t s : VideoStarts(duration, options.stride_s)) tasks.push_back({true, s, std::nullopt});
            for (int32_t s : AudioStarts(duration, options.stride_s)) tasks.push_back({false, s, std::nullopt});
        }
    }

    // Jobs are separate processes: run a few at once. Each task slot is written by one worker.
    std::atomic<size_t> next{0};
    std::atomic<int> done{0};
    auto run = [&](bool report) -> uint32_t {
        for (size_t i; (i = next.fetch_add(1)) < tasks.size();) {
            Task& t = tasks[i];
            t.bytes = t.video ? source.VideoWindow(path, t.start) : source.AudioWindow(path, t.start);
            int finished = done.fetch_add(1) + 1;
            if (report && progress) progress(finished, int(tasks.size()));
        }
        return 0;
    };
    int workers = std::max(1, std::min({options.workers, kMaxWorkers, int(tasks.size())}));
    std::vector<std::unique_ptr<platform::Thread>> threads;
    for (int i = 1; i < workers; ++i) {
        auto t = platform::Thread::CreateSuspended([&run] { return run(false); }, platform::kThreadPriorityNormal);
        if (t && t->Resume()) threads.push_back(std::move(t));
    }
    run(true);  // the calling thread works too and reports progress between its own jobs
    std::vector<platform::Event*> ended;
    for (auto& t : threads) ended.push_back(t->EndedEvent());
    if (!ended.empty()) platform::WaitForAll(ended.data(), ended.size(), -1);
    if (progress && !tasks.empty()) progress(int(tasks.size()), int(tasks.size()));

    std::vector<std::pair<int32_t, VideoPrint>> videos;
    std::vector<std::pair<int32_t, AudioPrint>> audios;
    for (const Task& t : tasks) {
        if (t.video) {
            VideoPrint p;
            if (!t.bytes || !ParseVideoFront(t.bytes->data(), t.bytes->size(), &p))
                ++result->video_failed;
            else if (!VideoUsable(p))
                ++result->video_short;
            else {
                // Judged against itself as a copy would be: too few bits change for any match.
                if (AlignVideo(p, p).live_bits < kMinVideoLiveBits) ++result->video_unmatchable;
                videos.emplace_back(t.start, std::move(p));
            }
        } else {
            AudioPrint p;
            if (!t.bytes || !ParseAudioFront(t.bytes->data(), t.bytes->size(), &p))
                ++result->audio_failed;
            else if (p.words.size() < kMinAudioOverlap)
                ++result->audio_short;
            else if (!AudioHasEvidence(p))
                ++result->audio_silent;
            else
                audios.emplace_back(t.start, std::move(p));
        }
    }

    result->content_id = content.id;
    result->identity = identity;
    result->passes = content.passes;
    result->duration = duration;
    result->video_windows = int(videos.size());
    result->audio_windows = int(audios.size());
    try {
        result->file_id = registry.AddEnrollment(content, BaseName(path), identity, duration, videos, audios);
    } catch (const SqlError& e) {
        *error = std::string("registry: ") + e.what();
        return false;
    }
    return true;
}

std::string DescribeEnrollment(const std::string& path, int32_t set, const EnrollResult& r) {
    std::string out =
        "registered " + path + " as content " + std::to_string(r.content_id) + " (set " + std::to_string(set) + "): ";
    if (r.passes)
        out += "passes, by its hashes alone\n";
    else if (r.duration > 0)
        out += std::to_string(r.duration) + " s, " + std::to_string(r.video_windows) + " video and " +
               std::to_string(r.audio_windows) + " audio windows\n";
    else
        out += "no media duration, by its hashes alone\n";
    out +=
        "  hashes " + r.identity.hash1 + " " + r.identity.hash2 + ", " + std::to_string(r.identity.size) + " bytes\n";
    const int video_out = r.video_failed + r.video_short;
    const int audio_out = r.audio_failed + r.audio_short + r.audio_silent;
    if (video_out)
        out += "  video windows left out: " + std::to_string(r.video_failed) + " without a picture, " +
               std::to_string(r.video_short) + " too short\n";
    if (audio_out)
        out += "  audio windows left out: " + std::to_string(r.audio_failed) + " without sound, " +
               std::to_string(r.audio_short) + " too short, " + std::to_string(r.audio_silent) + " silent\n";
    if (r.video_unmatchable)
        out += "  " + std::to_string(r.video_unmatchable) + " of " + std::to_string(r.video_windows) +
               " video windows can never match: fewer than " + std::to_string(kMinVideoLiveBits) +
               " of their 128 bits change within 20 s (a still, blank or nearly steady picture)\n";
    if (r.duration > 0 && r.video_windows - r.video_unmatchable + r.audio_windows == 0)
        out += "  no window can be matched: only exact copies are found\n";
    return out;
}

}  // namespace refserver
