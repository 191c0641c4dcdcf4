#include "matcher.h"

#include <algorithm>

namespace refserver {

namespace {

template <typename Seq, typename DistFn>
Alignment Align(const Seq& probe, const Seq& ref, int max_offset, size_t min_overlap, unsigned bits_per_item,
                DistFn dist) {
    Alignment best;
    const long n = long(probe.size());
    const long m = long(ref.size());
    const size_t needed = std::max(min_overlap, size_t(std::min(n, m)) * 3 / 4);
    for (int o = -max_offset; o <= max_offset; ++o) {
        long lo = std::max(0L, -long(o));
        long hi = std::min(n, m - o);
        if (hi <= lo || size_t(hi - lo) < needed) continue;
        uint64_t diff = 0;
        for (long i = lo; i < hi; ++i) diff += dist(probe[size_t(i)], ref[size_t(i + o)]);
        double ber = double(diff) / (double(hi - lo) * bits_per_item);
        if (!best.valid || ber < best.ber) {
            best.valid = true;
            best.ber = ber;
            best.offset = o;
        }
    }
    return best;
}

template <typename Probe, typename Window, typename AlignFn>
Candidate Best(const std::vector<Probe>& probes, const std::vector<Window>& windows, AlignFn align) {
    Candidate best;
    for (const auto& probe : probes) {
        for (const auto& w : windows) {
            Alignment a = align(probe, w.print);
            if (a.valid && (!best.found || a.ber < best.alignment.ber)) {
                best.found = true;
                best.content_id = w.content_id;
                best.start = w.start;
                best.alignment = a;
            }
        }
    }
    return best;
}

}  // namespace

Alignment AlignVideo(const VideoPrint& probe, const VideoPrint& ref) {
    return Align(probe.samples, ref.samples, kMaxVideoOffset, kMinVideoOverlap, 128,
                 [](const VideoSample& x, const VideoSample& y) {
                     return unsigned(__builtin_popcountll(x.a ^ y.a) + __builtin_popcountll(x.b ^ y.b));
                 });
}

Alignment AlignAudio(const AudioPrint& probe, const AudioPrint& ref) {
    return Align(probe.words, ref.words, kMaxAudioOffset, kMinAudioOverlap, 32,
                 [](uint32_t x, uint32_t y) { return unsigned(__builtin_popcount(x ^ y)); });
}

Candidate BestVideo(const std::vector<VideoPrint>& probes, const std::vector<VideoWindow>& windows) {
    return Best(probes, windows, AlignVideo);
}

Candidate BestAudio(const std::vector<AudioPrint>& probes, const std::vector<AudioWindow>& windows) {
    return Best(probes, windows, AlignAudio);
}

Decision Decide(const std::vector<VideoPrint>& video_probes, const std::vector<AudioPrint>& audio_probes,
                const std::vector<VideoWindow>& video_windows, const std::vector<AudioWindow>& audio_windows) {
    Decision d;
    d.video = BestVideo(video_probes, video_windows);
    d.audio = BestAudio(audio_probes, audio_windows);
    bool v = d.video.found && d.video.alignment.ber <= kVideoMatchBer;
    bool a = d.audio.found && d.audio.alignment.ber <= kAudioMatchBer;
    if (v && a) {
        bool video_wins = d.video.alignment.ber / kVideoMatchBer <= d.audio.alignment.ber / kAudioMatchBer;
        d.content_id = video_wins ? d.video.content_id : d.audio.content_id;
    } else if (v) {
        d.content_id = d.video.content_id;
    } else if (a) {
        d.content_id = d.audio.content_id;
    }
    d.matched = v || a;
    return d;
}

}  // namespace refserver
