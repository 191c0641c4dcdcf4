#include "tools/ostrel-refserver/matcher.h"

#include <algorithm>
#include <cmath>

// The bit counting of the comparisons runs as the processor's own instruction where it has one:
// each hot function is built twice, once for processors with popcnt, and the first call picks one
// (not an ifunc: a resolver runs before the sanitizers are up), so the binary runs on every x86-64.
#define OSTREL_INLINE inline __attribute__((always_inline))
#if defined(__x86_64__) && defined(__GNUC__)
#define OSTREL_POPCOUNT_DISPATCH(Ret, Name, Params, Args)                                 \
    __attribute__((target("popcnt"))) Ret Name##Popcnt Params { return Name##Body Args; } \
    Ret Name##Plain Params { return Name##Body Args; }                                    \
    Ret Name Params {                                                                     \
        static const bool popcnt = __builtin_cpu_supports("popcnt");                      \
        return popcnt ? Name##Popcnt Args : Name##Plain Args;                             \
    }
#else
#define OSTREL_POPCOUNT_DISPATCH(Ret, Name, Params, Args) \
    Ret Name Params { return Name##Body Args; }
#endif

namespace refserver {

namespace {

template <typename Seq, typename DistFn>
OSTREL_INLINE Alignment Align(const Seq& probe, const Seq& ref, int max_offset, size_t min_overlap,
                              unsigned bits_per_item, DistFn dist) {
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
                best.file_id = w.file_id;
                best.start = w.start;
                best.alignment = a;
            }
        }
    }
    return best;
}

}  // namespace

namespace {
OSTREL_INLINE Alignment AlignVideoBody(const VideoPrint& probe, const VideoPrint& ref) {
    Alignment a = Align(probe.samples, ref.samples, kMaxVideoOffset, kMinVideoOverlap, 128,
                        [](const VideoSample& x, const VideoSample& y) {
                            return unsigned(__builtin_popcountll(x.a ^ y.a) + __builtin_popcountll(x.b ^ y.b));
                        });
    if (!a.valid) return a;
    // Live positions: set in at least a tenth and at most nine tenths of the registered samples;
    // stirring positions: set, and clear, in at least kSteadyStirSamples of them.
    const size_t m = ref.samples.size();
    VideoSample live, stirring;
    const size_t lo_live = std::max<size_t>(2, m / 10);
    for (int bit = 0; bit < 64; ++bit) {
        size_t ca = 0, cb = 0;
        for (const auto& s : ref.samples) {
            ca += (s.a >> bit) & 1;
            cb += (s.b >> bit) & 1;
        }
        const size_t ra = std::min(ca, m - ca), rb = std::min(cb, m - cb);
        if (ra >= lo_live) live.a |= 1ull << bit;
        if (rb >= lo_live) live.b |= 1ull << bit;
        if (ra >= size_t(kSteadyStirSamples)) stirring.a |= 1ull << bit;
        if (rb >= size_t(kSteadyStirSamples)) stirring.b |= 1ull << bit;
    }
    a.live_bits = __builtin_popcountll(live.a) + __builtin_popcountll(live.b);
    if (a.live_bits < kMinVideoLiveBits) {
        a.steady = true;
        live = stirring;
        a.live_bits = __builtin_popcountll(live.a) + __builtin_popcountll(live.b);
    }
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

OSTREL_INLINE bool AudioWordLiveBody(const std::vector<uint32_t>& words, size_t i) {
    const int bits = __builtin_popcount(words[i]);
    if (bits <= kAudioBlankWordBits || bits >= 32 - kAudioBlankWordBits) return false;
    return i == 0 || words[i] != words[i - 1];
}
}  // namespace

OSTREL_POPCOUNT_DISPATCH(Alignment, AlignVideo, (const VideoPrint& probe, const VideoPrint& ref), (probe, ref))
OSTREL_POPCOUNT_DISPATCH(bool, AudioWordLive, (const std::vector<uint32_t>& words, size_t i), (words, i))

namespace {

// Bit b of each 16-bit half weighs 16 - b: the signs between the lower cepstral coefficients (the
// spectrum's broad shape) survive a pitch shift that turns the upper ones (its fine detail) over.
// A half's weight by table, since every compared pair of words needs two.
struct HalfWeights {
    uint8_t of[1 << 16];
    HalfWeights() {
        for (uint32_t v = 0; v < (1u << 16); ++v) {
            unsigned w = 0;
            for (int b = 0; b < 16; ++b) w += ((v >> b) & 1) * unsigned(16 - b);
            of[v] = uint8_t(w);
        }
    }
};

const HalfWeights& Weights() {
    static const HalfWeights table;
    return table;
}

}  // namespace

unsigned AudioWordDistance(uint32_t x) {
    const HalfWeights& t = Weights();
    return unsigned(t.of[x & 0xffff]) + t.of[x >> 16];
}

size_t AudioLiveWords(const AudioPrint& p) {
    size_t n = 0;
    for (size_t i = 0; i < p.words.size(); ++i) n += AudioWordLive(p.words, i);
    return n;
}

bool AudioHasEvidence(const AudioPrint& p) { return AudioLiveWords(p) >= kMinAudioLiveWords; }

bool VideoUsable(const VideoPrint& p) { return p.samples.size() >= kMinVideoOverlap; }

// Pairs of words that are both blank (shared silence) are left out: they agree whatever the
// content, and a long silent stretch would otherwise pull two unrelated windows together.
// A copy played faster or slower drifts across the window (2.25 s over 45 s at 5 %), so the window
// is cut into pieces that are compared each at its own offset; the offsets lie on one line whose
// slope is the tempo, so a stranger gains no more freedom than one tempo and one start.
namespace {
OSTREL_INLINE Alignment AlignAudioBody(const AudioPrint& probe, const AudioPrint& ref) {
    Alignment best;
    const long n = long(probe.words.size());
    const long m = long(ref.words.size());
    if (n == 0 || m == 0) return best;
    std::vector<uint8_t> probe_live(static_cast<size_t>(n)), ref_live(static_cast<size_t>(m));
    for (long i = 0; i < n; ++i) probe_live[size_t(i)] = AudioWordLiveBody(probe.words, size_t(i));
    for (long i = 0; i < m; ++i) ref_live[size_t(i)] = AudioWordLiveBody(ref.words, size_t(i));
    const size_t needed = std::max(kMinAudioOverlap, size_t(std::min(n, m)) * 3 / 4);
    // Drift over the whole window in words, and the offsets a piece may then need.
    const long max_drift = long(std::ceil(kMaxAudioTempo * double(n)));
    const long lo_off = -kMaxAudioOffset - max_drift, hi_off = kMaxAudioOffset + max_drift;
    const long offsets = hi_off - lo_off + 1;
    const long pieces = (n + kAudioPieceWords - 1) / kAudioPieceWords;
    struct Cell {
        uint32_t diff = 0;
        uint32_t compared = 0;
        uint32_t span = 0;
    };
    std::vector<Cell> cells(size_t(pieces * offsets));
    for (long k = 0; k < pieces; ++k) {
        const long first = k * kAudioPieceWords, last = std::min(n, first + kAudioPieceWords);
        // Only the offsets a tempo line can give this piece: early pieces drift little.
        const long reach = long(std::ceil(double(max_drift) * double(first + last - 1) / 2.0 / double(n)));
        for (long o = -kMaxAudioOffset - reach; o <= kMaxAudioOffset + reach; ++o) {
            Cell& c = cells[size_t(k * offsets + (o - lo_off))];
            for (long i = std::max(first, -o); i < last && i + o < m; ++i) {
                ++c.span;
                if (!probe_live[size_t(i)] && !ref_live[size_t(i + o)]) continue;
                ++c.compared;
                c.diff += AudioWordDistance(probe.words[size_t(i)] ^ ref.words[size_t(i + o)]);
            }
        }
    }
    // Tempo 0 first, then outward, so that an exact copy keeps its plain offset on a tie.
    std::vector<long> shift(static_cast<size_t>(pieces));  // cell of each piece at offset 0
    for (long step = 0; step <= 2 * max_drift; ++step) {
        const long drift = (step % 2 ? 1 : -1) * ((step + 1) / 2);
        for (long k = 0; k < pieces; ++k) {
            const long first = k * kAudioPieceWords, last = std::min(n, first + kAudioPieceWords);
            // The piece's offset where the tempo line passes its middle.
            const double middle = double(first + last - 1) / 2.0;
            shift[size_t(k)] = k * offsets + long(std::lround(double(drift) * middle / double(n))) - lo_off;
        }
        for (long o = -kMaxAudioOffset; o <= kMaxAudioOffset; ++o) {
            uint64_t diff = 0;
            size_t compared = 0, span = 0;
            for (long k = 0; k < pieces; ++k) {
                const Cell& c = cells[size_t(shift[size_t(k)] + o)];
                diff += c.diff;
                compared += c.compared;
                span += c.span;
            }
            if (span < needed || compared < kMinAudioLiveWords) continue;
            double ber = double(diff) / (double(compared) * kAudioWordWeight);
            // Judged as a match would be: a lower rate on fewer words may be the weaker evidence.
            if (!best.valid || ber / AudioThreshold(compared) < best.ber / AudioThreshold(best.evidence)) {
                best.valid = true;
                best.ber = ber;
                best.offset = int(o);
                best.tempo = double(drift) / double(n);
                best.evidence = compared;
                best.span = span;
            }
        }
    }
    best.live_ber = best.ber;
    best.live_bits = 32;
    return best;
}
}  // namespace

OSTREL_POPCOUNT_DISPATCH(Alignment, AlignAudio, (const AudioPrint& probe, const AudioPrint& ref), (probe, ref))

bool VideoHasEvidence(const Alignment& a) { return a.live_bits >= (a.steady ? kMinSteadyLiveBits : kMinVideoLiveBits); }

double VideoScore(const Alignment& a) {
    if (a.steady) return std::max(a.ber / kSteadyVideoMatchBer, a.live_ber / kSteadyLiveMatchBer);
    return std::max(a.ber / kVideoMatchBer, a.live_ber / kVideoLiveMatchBer);
}

Candidate BestVideo(const std::vector<VideoPrint>& probes, const std::vector<VideoWindow>& windows) {
    return Best(probes, windows, AlignVideo, VideoHasEvidence,
                [](const Alignment& a, const Alignment& b) { return VideoScore(a) < VideoScore(b); });
}

Candidate BestAudio(const std::vector<AudioPrint>& probes, const std::vector<AudioWindow>& windows) {
    std::vector<AudioPrint> evidenced;
    for (const auto& p : probes)
        if (AudioHasEvidence(p)) evidenced.push_back(p);
    return Best(
        evidenced, windows, AlignAudio, [](const Alignment&) { return true; },
        [](const Alignment& a, const Alignment& b) { return AudioScore(a) < AudioScore(b); });
}

bool VideoMatches(const Alignment& a) { return a.valid && VideoHasEvidence(a) && VideoScore(a) <= 1.0; }

double AudioThreshold(size_t evidence) {
    if (evidence >= kAudioFullEvidenceWords) return kAudioMatchBer;
    if (evidence <= kMinAudioLiveWords) return kAudioShortMatchBer;
    const double f = double(evidence - kMinAudioLiveWords) / double(kAudioFullEvidenceWords - kMinAudioLiveWords);
    return kAudioShortMatchBer + f * (kAudioMatchBer - kAudioShortMatchBer);
}

double AudioScore(const Alignment& a) { return a.ber / AudioThreshold(a.evidence); }

bool AudioMatches(const Alignment& a) { return a.valid && a.evidence >= kMinAudioLiveWords && AudioScore(a) <= 1.0; }

// A score of 0.5 with 32 live bits gives 0.5 * 0.5 = 0.25; from 64 live bits on the weight stays
// 1.
double VideoStrength(const Alignment& a) {
    return (1.0 - VideoScore(a)) * std::min(1.0, double(a.live_bits) / kFullVideoLiveBits);
}

double AudioStrength(const Alignment& a) {
    if (a.span == 0) return 0.0;
    return (1.0 - AudioScore(a)) * double(a.evidence) / double(a.span);
}

Decision Decide(const std::vector<VideoPrint>& video_probes, const std::vector<AudioPrint>& audio_probes,
                const std::vector<VideoWindow>& video_windows, const std::vector<AudioWindow>& audio_windows) {
    Decision d;
    d.video = BestVideo(video_probes, video_windows);
    d.audio = BestAudio(audio_probes, audio_windows);
    bool v = d.video.found && VideoMatches(d.video.alignment);
    bool a = d.audio.found && AudioMatches(d.audio.alignment);
    if (v && a) {
        // Equal strengths go to video. When both kinds name the same content, the choice makes no
        // difference to content_id.
        bool video_wins = VideoStrength(d.video.alignment) >= AudioStrength(d.audio.alignment);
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
