/*
 * Fingerprints a file at the window starts a client would choose for its duration and collects the
 * prints that parse, so the result can be matched like a client's request.
 */
#include "tools/ostrel-refserver/probe.h"

#include "api/window_plan.h"

namespace refserver {

// The library's own plan, so that the two cannot drift apart.
std::vector<int32_t> ClientVideoStarts(int32_t d) {
    const api::WindowPlan plan = api::PlanWindows(d);
    // Two pointers select the vector's iterator-pair constructor, which copies kWindowsPerKind
    // starts out of the local plan.
    return {plan.video_start, plan.video_start + api::kWindowsPerKind};
}

std::vector<int32_t> ClientAudioStarts(int32_t d) {
    const api::WindowPlan plan = api::PlanWindows(d);
    return {plan.audio_start, plan.audio_start + api::kWindowsPerKind};
}

Probe ProbeFile(FingerprintSource& source, const std::string& path) {
    Probe p;
    p.duration = source.Duration(path);
    if (p.duration <= 0) return p;
    for (int32_t s : ClientVideoStarts(p.duration)) {
        VideoPrint v;
        auto bytes = source.VideoWindow(path, s);
        // A window that cannot be read or parsed is left out, so p.video may be shorter than the
        // list of starts.
        if (bytes && ParseVideoFront(bytes->data(), bytes->size(), &v)) p.video.push_back(std::move(v));
    }
    for (int32_t s : ClientAudioStarts(p.duration)) {
        AudioPrint a;
        auto bytes = source.AudioWindow(path, s);
        if (bytes && ParseAudioFront(bytes->data(), bytes->size(), &a)) p.audio.push_back(std::move(a));
    }
    return p;
}

}  // namespace refserver
