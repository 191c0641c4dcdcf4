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

// `better(a, b)`: alignment a makes the stronger candidate; `usable(a)`: it can be a candidate.
template <typename Probe, typename Window, typename AlignFn, typename Usable, typename Better>
Candidate Best(const std::vector<Probe>& probes, const std::vector<Window>& windows, AlignFn align, Usable usable,
               Better better) {
    Candidate best;
    for (const auto& probe : probes) {
        for (const auto& w : windows) {
            Alignment a = align(probe, w.print);
            if (a.valid && usable(a) && (!best.found || better(a, best.alignment))) {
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
    Alignment a = Align(probe.samples, ref.samples, kMaxVideoOffset, kMinVideoOverlap, 128,
                        [](const VideoSample& x, const VideoSample& y) {
                            return unsigned(__builtin_popcountll(x.a ^ y.a) + __builtin_popcountll(x.b ^ y.b));
                        });
    if (!a.valid) return a;
    // Live positions: set in at least a tenth and at most nine tenths of the registered samples.
    const size_t m = ref.samples.size();
    VideoSample live;
    for (int bit = 0; bit < 64; ++bit) {
        size_t ca = 0, cb = 0;
        for (const auto& s : ref.samples) {
            ca += (s.a >> bit) & 1;
            cb += (s.b >> bit) & 1;
        }
        const size_t lo = std::max<size_t>(2, m / 10);
        if (ca >= lo && m - ca >= lo) live.a |= 1ull << bit;
        if (cb >= lo && m - cb >= lo) live.b |= 1ull << bit;
    }
    a.live_bits = __builtin_popcountll(live.a) + __builtin_popcountll(live.b);
    const long n = long(probe.samples.size());
    long lo = std::max(0L, -long(a.offset)), hi = std::min(n, long(m) - a.offset);
    uint64_t diff = 0;
    for (long i = lo; i < hi; ++i) {
        const auto& x = probe.samples[size_t(i)];
        const auto& y = ref.samples[size_t(i + a.offset)];
        diff += unsigned(__builtin_popcountll((x.a ^ y.a) & live.a) + __builtin_popcountll((x.b ^ y.b) & live.b));
    }
    a.live_ber = a.live_bits ? double(diff) / (double(hi - lo) * a.live_bits) : 1.0;
    return a;
}

Alignment AlignAudio(const AudioPrint& probe, const AudioPrint& ref) {
    Alignment a = Align(probe.words, ref.words, kMaxAudioOffset, kMinAudioOverlap, 32,
                        [](uint32_t x, uint32_t y) { return unsigned(__builtin_popcount(x ^ y)); });
    a.live_ber = a.ber;
    a.live_bits = 32;
    return a;
}

double VideoScore(const Alignment& a) { return std::max(a.ber / kVideoMatchBer, a.live_ber / kVideoLiveMatchBer); }

Candidate BestVideo(const std::vector<VideoPrint>& probes, const std::vector<VideoWindow>& windows) {
    return Best(
        probes, windows, AlignVideo, [](const Alignment& a) { return a.live_bits >= kMinVideoLiveBits; },
        [](const Alignment& a, const Alignment& b) { return VideoScore(a) < VideoScore(b); });
}

Candidate BestAudio(const std::vector<AudioPrint>& probes, const std::vector<AudioWindow>& windows) {
    return Best(
        probes, windows, AlignAudio, [](const Alignment&) { return true; },
        [](const Alignment& a, const Alignment& b) { return a.ber < b.ber; });
}

bool VideoMatches(const Alignment& a) { return a.valid && a.live_bits >= kMinVideoLiveBits && VideoScore(a) <= 1.0; }

bool AudioMatches(const Alignment& a) { return a.valid && a.ber <= kAudioMatchBer; }

Decision Decide(const std::vector<VideoPrint>& video_probes, const std::vector<AudioPrint>& audio_probes,
                const std::vector<VideoWindow>& video_windows, const std::vector<AudioWindow>& audio_windows) {
    Decision d;
    d.video = BestVideo(video_probes, video_windows);
    d.audio = BestAudio(audio_probes, audio_windows);
    bool v = d.video.found && VideoMatches(d.video.alignment);
    bool a = d.audio.found && AudioMatches(d.audio.alignment);
    if (v && a) {
        bool video_wins = VideoScore(d.video.alignment) <= d.audio.alignment.ber / kAudioMatchBer;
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
