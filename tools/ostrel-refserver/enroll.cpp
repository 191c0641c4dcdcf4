/*
 * Registers a media file: computes its identity, extracts video and sound windows at regular
 * starts, and writes the usable ones to the registry. Enroll drives it and gets the bytes from a
 * FingerprintSource; JobFingerprintSource fetches them through jobs, one window at a time or many
 * from one decode. In one-pass mode the many-window route runs first, and windows it cannot vouch
 * for are extracted again singly. Workers take jobs from shared counters and write to separate
 * slots, and the results are sorted before they are parsed and stored. DescribeEnrollment turns
 * the resulting counts into text for the user.
 */
#include "tools/ostrel-refserver/enroll.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "jobs/jobs.h"
#include "media/media.h"
#include "platform/limits.h"
#include "platform/thread.h"
#include "platform/wait.h"

namespace refserver {

namespace {

// Registration waits as long as a client with the default feature time-out would.
constexpr int32_t kFeatureTicks = jobs::FeatureTicks(jobs::kDefaultFeatureTimeoutS);
// A window that ends this close to the end of the file has too few samples to match on.
constexpr int32_t kVideoTailS = int32_t(kMinVideoOverlap / 4);
constexpr int32_t kAudioTailS = int32_t(kMinAudioOverlap / 4) + 2;  // words need two seconds of context
// Caps the threads of a pool, and with them the number of pieces the sound is cut into.
constexpr int kMaxWorkers = 16;
constexpr media::Render kVariantRenders[] = {media::Render::kMirror, media::Render::kGray};

// Whatever is not kMirror is called gray, so a further variant needs a name of its own here. The
// word ends up in the variant's stored name and in its hash2.
const char* RenderName(media::Render r) { return r == media::Render::kMirror ? "mirrored" : "gray"; }

// Start 0 is always given, however short the file; later starts need tail seconds left after them.
// Duration 100, stride 30 and tail 10 give 0, 30, 60 and 90, as 90 + 10 still fits. A stride below
// 1 becomes 1, since the loop would otherwise never end.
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

// No value covers both a job that gave no result and one whose status is not 1; Enroll counts
// either as a failed window.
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

// Defaults for a source that can only extract single windows: both streams are assumed, and the
// two many-window calls below give no value, which makes Enroll fetch each window alone.
int32_t FingerprintSource::Streams(const std::string&) { return media::kHasVideo | media::kHasAudio; }

std::optional<std::vector<FingerprintSource::Windows>> FingerprintSource::VideoWindows(
    const std::string&, const std::vector<int32_t>&, const std::vector<media::Render>&) {
    return std::nullopt;
}

std::optional<FingerprintSource::Windows> FingerprintSource::AudioWindows(const std::string&,
                                                                          const std::vector<int32_t>&) {
    return std::nullopt;
}

int32_t JobFingerprintSource::Streams(const std::string& path) {
    const int32_t kinds = jobs::GetStreams(path, nullptr);
    // A probe that failed says nothing: every window is tried.
    return kinds > 0 ? kinds : media::kHasVideo | media::kHasAudio;
}

namespace {

// One set of windows per rendering, in the order of `renders`; a job that failed leaves its
// windows to be extracted alone.
std::optional<std::vector<FingerprintSource::Windows>> WindowsByJobs(const std::string& path,
                                                                     const std::vector<int32_t>& starts, bool video,
                                                                     const std::vector<media::Render>& renders) {
    // One bit per rendering: values 0 and 2 give the mask 101 in binary.
    int32_t mask = 0;
    for (media::Render r : renders) mask |= int32_t{1} << static_cast<int>(r);
    // The job gives its sets by ascending rendering.
    std::vector<size_t> set_of;
    // Finds where the job puts each rendering's set, by counting the sets of the renderings below
    // it in the mask. With values 0 and 2, the bits below 2 leave one set, so rendering 2 is at
    // index 1, in whatever order renders lists them.
    for (media::Render r : renders)
        set_of.push_back(size_t(jobs::WindowSetCount(mask & ((int32_t{1} << static_cast<int>(r)) - 1))));
    const int sets = jobs::WindowSetCount(mask);
    std::vector<FingerprintSource::Windows> out(renders.size());
    // Still gives one entry per rendering, with no windows in it. Leaving here also keeps a set
    // count of 0 out of the division below.
    if (starts.empty() || sets == 0) return out;
    // A job takes a first start, a stride and a count instead of a list, so unevenly spaced starts
    // cannot be expressed and give no value. A single start has no spacing, and 1 stands in.
    const int32_t stride = starts.size() > 1 ? starts[1] - starts[0] : 1;
    for (size_t i = 1; i < starts.size(); ++i)
        if (starts[i] - starts[i - 1] != stride) return std::nullopt;
    // All sets of a job share its result's bound: with more renderings, fewer windows per job.
    const size_t per_job = size_t(::limits::kMaxWindowsPerJob / sets);
    // With 10 starts and per_job 4, the jobs get 4, 4 and 2 windows. The loop only moves on while
    // per_job is at least 1, so kMaxWindowsPerJob must not be smaller than the number of sets.
    for (size_t at = 0; at < starts.size(); at += per_job) {
        jobs::WindowsArgs args;
        args.path = path;
        args.first = starts[at];
        args.stride = stride;
        args.count = int32_t(std::min(per_job, starts.size() - at));
        args.length = video ? jobs::kVideoFrontLengthS : jobs::kAudioFrontLengthS;
        args.renders = mask;
        auto r = video ? jobs::VideoWindows(args, nullptr) : jobs::AudioWindows(args, nullptr);
        for (size_t k = 0; k < renders.size(); ++k) {
            for (int32_t i = 0; i < args.count; ++i) {
                // The result lists one whole set after the other: with 4 windows per set, window 2
                // of set 1 is at 1 * 4 + 2 = 6.
                const size_t j = set_of[k] * size_t(args.count) + size_t(i);
                if (r && r->windows[j].status == 1)
                    out[k].bytes.push_back(r->windows[j].bytes);
                else
                    out[k].bytes.push_back(std::nullopt);
                // bytes and alone grow together, one entry each per start. A job that failed marks
                // all its windows for a run alone; a window with a bad status in a job that worked
                // is marked only if the job says so.
                out[k].alone.push_back(!r || r->alone[j]);
            }
        }
    }
    return out;
}

}  // namespace

std::optional<std::vector<FingerprintSource::Windows>> JobFingerprintSource::VideoWindows(
    const std::string& path, const std::vector<int32_t>& starts, const std::vector<media::Render>& renders) {
    return WindowsByJobs(path, starts, true, renders);
}

std::optional<FingerprintSource::Windows> JobFingerprintSource::AudioWindows(const std::string& path,
                                                                             const std::vector<int32_t>& starts) {
    // Sound has a single rendering, so a returned vector has exactly one entry and front() is
    // valid.
    auto sets = WindowsByJobs(path, starts, false, {media::Render::kPlain});
    if (!sets) return std::nullopt;
    return std::move(sets->front());
}

std::vector<int32_t> VideoStarts(int32_t duration, int32_t stride) { return Starts(duration, stride, kVideoTailS); }
std::vector<int32_t> AudioStarts(int32_t duration, int32_t stride) { return Starts(duration, stride, kAudioTailS); }

// False means that nothing could be registered: no identity, a file already known, an audio id too
// long, or a registry error. Windows that cannot be extracted or used are no error; they are
// counted in *result and the file is registered with what is left. *result is reset only after the
// early checks, so their failures leave it as it was.
bool Enroll(Registry& registry, FingerprintSource& source, const std::string& path, const EnrollOptions& options,
            EnrollResult* result, std::string* error, const std::function<void(int, int)>& progress) {
    FileIdentity identity;
    if (!ComputeFileIdentity(path, &identity, error)) return false;
    if (auto existing = registry.FindFile(identity)) {
        *error = "already registered as content " + std::to_string(existing->id);
        return false;
    }
    Content content;
    // 0: the registry takes the next free id as it writes, so that registrations at once differ.
    content.id = options.id ? *options.id : 0;
    content.set = options.set;
    // Without an audio id, an explicit content id is used as text, so id 42 gives "42". If neither
    // was given it stays empty, as the id is not known yet.
    content.audio_id = options.audio_id.empty() && options.id ? std::to_string(content.id) : options.audio_id;
    content.title = options.title.empty() ? BaseName(path) : options.title;
    content.passes = options.passes;
    if (content.audio_id.size() > 31) {
        *error = "audio id longer than 31 characters";
        return false;
    }

    int32_t duration = 0;
    *result = EnrollResult{};
    // One window to extract by itself. bytes stays without a value when extraction failed.
    struct Task {
        bool video;
        int32_t start;
        std::optional<std::vector<uint8_t>> bytes;
    };
    // One decode per stream (the sound's cut into a few, run beside each other); each pass's
    // windows it cannot vouch for become tasks of their own afterwards.
    // A video pass cuts every rendering's windows from its decode: the plain set first, then the
    // variants'.
    struct Pass {
        bool video;
        std::vector<int32_t> starts;
        std::vector<media::Render> renders;
        // No value until the pass has run, and still none if it failed; otherwise one entry per
        // rendering, in the order of renders.
        std::optional<std::vector<FingerprintSource::Windows>> sets;
    };
    std::vector<Task> tasks;
    std::vector<Pass> passes;
    if (!content.passes) {
        // No duration: not media (or too short to say); its hashes still find exact copies.
        duration = std::max(0, source.Duration(path));
        // Without a duration there are no streams to ask about, so both lists of starts stay empty
        // and only the identity is registered.
        const int32_t kinds = duration > 0 ? source.Streams(path) : 0;
        result->has_video = (kinds & media::kHasVideo) != 0;
        result->has_audio = (kinds & media::kHasAudio) != 0;
        const std::vector<int32_t> video_starts =
            result->has_video ? VideoStarts(duration, options.stride_s) : std::vector<int32_t>{};
        const std::vector<int32_t> audio_starts =
            result->has_audio ? AudioStarts(duration, options.stride_s) : std::vector<int32_t>{};
        // Window by window, only plain pictures are extracted: options.variants has an effect in
        // one-pass mode alone.
        if (!options.one_pass) {
            for (int32_t s : video_starts) tasks.push_back({true, s, std::nullopt});
            for (int32_t s : audio_starts) tasks.push_back({false, s, std::nullopt});
        } else {
            if (!video_starts.empty()) {
                std::vector<media::Render> renders{media::Render::kPlain};
                if (options.variants)
                    renders.insert(renders.end(), std::begin(kVariantRenders), std::end(kVariantRenders));
                // One job's result holds every rendering's windows: a long file's go to several
                // jobs, run side by side (each decodes from the file's start to its windows).
                const size_t per_job = size_t(::limits::kMaxWindowsPerJob) / renders.size();
                // The starts are split without overlap: if per_job is 100, 250 starts make passes
                // of 100, 100 and 50, each with all renderings.
                for (size_t at = 0; at < video_starts.size(); at += per_job)
                    passes.push_back(
                        {true,
                         std::vector<int32_t>(
                             video_starts.begin() + std::ptrdiff_t(at),
                             video_starts.begin() + std::ptrdiff_t(std::min(video_starts.size(), at + per_job))),
                         renders, std::nullopt});
            }
            // passes holds only video passes here, so the sound gets the workers they leave over,
            // and at least one piece. With 4 workers and one video pass it is cut into 3.
            const int pieces = std::max(1, std::min(options.workers, kMaxWorkers) - int(passes.size()));
            // Rounded up so that the pieces cover every start: 10 starts in 3 pieces give (10 + 2)
            // / 3 = 4, so 4, 4 and 2. Without sound per is 0, but the loop below then never runs.
            const size_t per = (audio_starts.size() + size_t(pieces) - 1) / size_t(pieces);
            for (size_t at = 0; at < audio_starts.size(); at += per)
                passes.push_back({false,
                                  std::vector<int32_t>(
                                      audio_starts.begin() + std::ptrdiff_t(at),
                                      audio_starts.begin() + std::ptrdiff_t(std::min(audio_starts.size(), at + per))),
                                  {media::Render::kPlain},
                                  std::nullopt});
        }
    }
    // Counts windows, not jobs. A pass counts its starts once, however many renderings it makes of
    // them.
    int total = int(tasks.size());
    for (const Pass& p : passes) total += int(p.starts.size());

    // Jobs are separate processes: run a few at once. Each slot is written by one worker.
    std::atomic<int> done{0};
    // Runs passes first, then single tasks, and returns when all are finished. The two index
    // counters are new on each call, while done carries on across calls, so that progress covers
    // the whole enrollment.
    auto run_pool = [&](std::vector<Pass>& pass_list, std::vector<Task>& list) {
        std::atomic<size_t> next_pass{0}, next{0};
        auto run = [&](bool report) -> uint32_t {
            // fetch_add hands each index to exactly one worker, which is why the slots need no
            // lock.
            for (size_t i; (i = next_pass.fetch_add(1)) < pass_list.size();) {
                Pass& p = pass_list[i];
                if (p.video) {
                    p.sets = source.VideoWindows(path, p.starts, p.renders);
                } else if (auto sound = source.AudioWindows(path, p.starts)) {
                    // The sound's windows are wrapped as a list of one set, so that the code after
                    // the pool can treat both kinds of pass alike.
                    p.sets.emplace();
                    p.sets->push_back(std::move(*sound));
                }
                // fetch_add returns the count before the addition, so the pass's own windows are
                // added once more for the report.
                int finished = done.fetch_add(int(p.starts.size())) + int(p.starts.size());
                if (report && progress) progress(finished, total);
            }
            for (size_t i; (i = next.fetch_add(1)) < list.size();) {
                Task& t = list[i];
                t.bytes = t.video ? source.VideoWindow(path, t.start) : source.AudioWindow(path, t.start);
                int finished = done.fetch_add(1) + 1;
                if (report && progress) progress(finished, total);
            }
            return 0;
        };
        const int jobs_wanted = int(list.size() + pass_list.size());
        // Never more workers than jobs: 8 allowed workers and 3 jobs give 3, that is two threads
        // and the caller.
        int workers = std::max(1, std::min({options.workers, kMaxWorkers, jobs_wanted}));
        std::vector<std::unique_ptr<platform::Thread>> threads;
        for (int i = 1; i < workers; ++i) {
            auto t = platform::Thread::CreateSuspended([&run] { return run(false); }, platform::kThreadPriorityNormal);
            // A thread that cannot be made or started is left out. Nothing is lost, as the work is
            // not divided beforehand and the remaining workers, at least the caller, take it all.
            if (t && t->Resume()) threads.push_back(std::move(t));
        }
        run(true);  // the calling thread works too and reports progress between its own jobs
        // The threads use run and the counters of this call by reference, so it must not return
        // before they have all ended.
        std::vector<platform::Event*> ended;
        for (auto& t : threads) ended.push_back(t->EndedEvent());
        if (!ended.empty()) platform::WaitForAll(ended.data(), ended.size(), -1);
    };
    run_pool(passes, tasks);
    // Windows a decode could not vouch for (all of its windows, when it failed) run alone.
    std::vector<Task> alone;
    std::vector<VariantFile> variants;
    for (Pass& p : passes) {
        for (size_t k = 0; k < p.renders.size(); ++k) {
            // Null when the pass failed or gave another number of sets than it has renderings,
            // since a set could then not be assigned to its rendering.
            FingerprintSource::Windows* w = p.sets && p.sets->size() == p.renders.size() ? &(*p.sets)[k] : nullptr;
            // Only when both lists have one entry per start may they be indexed by i below.
            // Otherwise every plain window of the pass runs alone.
            const bool ok = w && w->bytes.size() == p.starts.size() && w->alone.size() == p.starts.size();
            const media::Render render = p.renders[k];
            if (render != media::Render::kPlain) {
                // No job extracts a rendered window alone: a window the decode cannot vouch for has
                // no variant.
                const std::string name = BaseName(path) + " " + RenderName(render);
                auto same = std::find_if(variants.begin(), variants.end(),
                                         [&](const VariantFile& f) { return f.name == name; });
                if (same == variants.end()) {
                    VariantFile f;
                    f.name = name;
                    f.identity = identity;
                    // Gives the variant an identity that differs from the file's own and from the
                    // other variant's: hash2 "ab" becomes "ab:mirrored".
                    f.identity.hash2 += std::string(":") + RenderName(render);
                    same = variants.insert(variants.end(), std::move(f));
                }
                VariantFile& v = *same;  // a long file's windows come from several passes
                // ok is tested before anything else because w may be null; the variant then gets
                // nothing from this pass.
                for (size_t i = 0; ok && i < p.starts.size(); ++i) {
                    VideoPrint print;
                    if (w->alone[i] || !w->bytes[i] ||
                        !ParseVideoFront(w->bytes[i]->data(), w->bytes[i]->size(), &print) || !VideoUsable(print))
                        continue;
                    v.videos.emplace_back(p.starts[i], std::move(print));
                    ++result->variant_windows;
                }
                continue;
            }
            for (size_t i = 0; i < p.starts.size(); ++i) {
                // A window the pass vouches for is taken as it is, even without bytes: it is
                // counted as failed later and not tried again.
                if (ok && !w->alone[i]) {
                    tasks.push_back({p.video, p.starts[i], std::move(w->bytes[i])});
                    ++(p.video ? result->video_from_pass : result->audio_from_pass);
                } else {
                    alone.push_back({p.video, p.starts[i], std::nullopt});
                }
            }
        }
    }
    // Entries are made before it is known whether any of their windows is usable, so those left
    // without one are dropped and not registered.
    variants.erase(
        std::remove_if(variants.begin(), variants.end(), [](const VariantFile& v) { return v.videos.empty(); }),
        variants.end());
    if (!alone.empty()) {
        // The passes already counted these windows as done. Of 20 windows with 3 to repeat, done
        // goes back to 17 and climbs to 20 again, so it never exceeds total.
        done.fetch_sub(int(alone.size()));
        std::vector<Pass> no_passes;
        run_pool(no_passes, alone);
    }
    for (Task& t : alone) tasks.push_back(std::move(t));
    // Repeated windows were appended at the end, so the order is restored: all video before all
    // sound, each by ascending start.
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const Task& a, const Task& b) { return a.video != b.video ? a.video : a.start < b.start; });
    // Only the calling thread reports, and another worker may have finished the last window, so
    // the final count is reported here.
    if (progress && total > 0) progress(total, total);

    std::vector<std::pair<int32_t, VideoPrint>> videos;
    std::vector<std::pair<int32_t, AudioPrint>> audios;
    for (const Task& t : tasks) {
        if (t.video) {
            VideoPrint p;
            // The checks run from unreadable to too short, and each window falls under the first
            // that applies, so the failure counts never overlap.
            if (!t.bytes || !ParseVideoFront(t.bytes->data(), t.bytes->size(), &p))
                ++result->video_failed;
            else if (!VideoUsable(p))
                ++result->video_short;
            else {
                // Judged against itself as a copy would be: too few bits change for any match.
                if (!VideoHasEvidence(AlignVideo(p, p))) ++result->video_unmatchable;
                // An unmatchable window is stored all the same, so video_windows includes those
                // counted in video_unmatchable.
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

    result->identity = identity;
    result->passes = content.passes;
    result->duration = duration;
    result->video_windows = int(videos.size());
    result->audio_windows = int(audios.size());
    try {
        result->file_id = registry.AddEnrollment(content, BaseName(path), identity, duration, videos, audios, variants);
        result->content_id = content.id;
        // AddEnrollment returns the file's id, not the content's. Where the registry chose the
        // content id, it is read back through the identity just written.
        if (content.id == 0) {
            auto stored = registry.FindFile(identity);
            // Caught by the handler below, so the caller gets it as a registry error like any
            // other.
            if (!stored) throw SqlError("the registered file is not found again");
            result->content_id = stored->id;
        }
    } catch (const SqlError& e) {
        *error = std::string("registry: ") + e.what();
        return false;
    }
    return true;
}

// Builds one or more lines, each ended by a line break. The first two always appear; the others
// only when their counts or streams give a reason.
std::string DescribeEnrollment(const std::string& path, int32_t set, const EnrollResult& r) {
    std::string out =
        "registered " + path + " as content " + std::to_string(r.content_id) + " (set " + std::to_string(set) + "): ";
    if (r.passes)
        out += "passes, by its hashes alone\n";
    else if (r.duration > 0)
        out +=
            std::to_string(r.duration) + " s, " + std::to_string(r.video_windows) + " video and " +
            std::to_string(r.audio_windows) + " audio windows" +
            (r.variant_windows ? ", " + std::to_string(r.variant_windows) + " mirrored and gray video windows" : "") +
            "\n";
    else
        out += "no media duration, by its hashes alone\n";
    out +=
        "  hashes " + r.identity.hash1 + " " + r.identity.hash2 + ", " + std::to_string(r.identity.size) + " bytes\n";
    // True when exactly one of the two streams exists; a file with both or neither gets no line.
    if (r.duration > 0 && !r.passes && r.has_video != r.has_audio)
        out += r.has_video ? "  no sound stream: video windows only\n" : "  no video stream: audio windows only\n";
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
               " video windows can never match: fewer than " + std::to_string(kMinSteadyLiveBits) +
               " of their 128 bits change within 20 s (a still, blank or nearly steady picture)\n";
    // Counts the windows that can still match: 5 video windows, all 5 unmatchable, and no sound
    // give 0. Content registered as passes has duration 0, so it never gets this line.
    if (r.duration > 0 && r.video_windows - r.video_unmatchable + r.audio_windows == 0)
        out += "  no window can be matched: only exact copies are found\n";
    return out;
}

}  // namespace refserver
