// Decides whether received fingerprints match registered content: every received entry is slid
// against every registered window of the same kind and the bit error rate (differing bits /
// compared bits) is taken at the best offset. Video bits that never change within a registered
// window (a grey picture's colour bits, a texture's steady cell means) are shared by much unrelated
// content, so video is judged on the bits that do change there ("live" bits) as well: a window
// matches when both its overall and its live rate are at or below their thresholds, and the
// candidate is the window nearest to that (the larger of the two rates over its threshold). A
// steady window, with too few live bits for that, is judged by a stricter rule of its own (see
// kSteadyVideoMatchBer).
// Audio words of silence are all alike (digital silence gives zero words), so audio is compared
// only where at least one of the two words is live (see AudioWordLive); a window with too few live
// words carries no evidence: it is not enrolled and never matches. The audio candidate is the
// window with the lowest rate.
#ifndef OSTREL_TOOLS_REFSERVER_MATCHER_H
#define OSTREL_TOOLS_REFSERVER_MATCHER_H

#include <cstdint>
#include <vector>

#include "tools/ostrel-refserver/fingerprint.h"

namespace refserver {

// Calibrated with bench/robustness (see its README): variants of registered clips reached 0.20
// (video, live bits), unregistered clips came no closer than 0.31.
constexpr double kVideoMatchBer = 0.25;
constexpr double kVideoLiveMatchBer = 0.25;
// Sound (weighted rate, see AudioWordDistance), calibrated on the real media and the hard
// transforms of bench/robustness (figures in its README). A stranger's best window comes closer
// the fewer words it is compared on (a registered file's last windows hold a few seconds of
// sound): over 211 unregistered files (167 with sound) the closest reached 0.287 on 16 to 39
// compared words, 0.331 on 40 to 79 and 0.377 on 80 or more, while copies 5 % faster or slower
// reached 0.12 and a semitone higher 0.24, on full windows, and no copy compared on fewer than 80
// words passed 0.04.
// So the threshold grows with the words compared, from kAudioShortMatchBer on kMinAudioLiveWords
// to kAudioMatchBer on kAudioFullEvidenceWords (20 s) and more: the closest strangers stay 1.34
// times their threshold away (the plain rate's 0.24 had the real media's closest at 1.32).
constexpr double kAudioMatchBer = 0.28;
constexpr double kAudioShortMatchBer = 0.20;
constexpr size_t kAudioFullEvidenceWords = 80;
// A registered window with fewer live bits than this cannot tell contents apart by its picture.
constexpr int kMinVideoLiveBits = 24;
// A steady scene (a fixed camera, people small in the picture) has fewer live bits than that, yet
// its bits do stir: some take their rarer value in a few samples. Such a window is judged by the
// steady rule: on the bits that take their rarer value in at least kSteadyStirSamples samples
// ("stirring" bits, its live bits then), of which it needs kMinSteadyLiveBits, and on the overall
// rate held far lower, since most of its bits are the picture's fixed layout, which content of the
// same look shares. Calibrated on the real media set and its hard transforms (figures in
// bench/robustness/README.md): the registered `vtest` scene has 6 to 16 live and 8 to 30 stirring
// bits per window; its copies came to 0.054 overall (a burned-in text band) and 0.110 on the
// stirring bits (20 % cropped and scaled up) at worst; the closest strangers to a steady window
// were other slides of the same deck (0.105 overall and 0.258 stirring at once; 0.099 / 0.259)
// and the slides against `vtest` (0.226 / 0.231). So a copy stays under 0.61 of the rule, the
// closest stranger 1.43 times over it.
constexpr int kSteadyStirSamples = 2;
constexpr int kMinSteadyLiveBits = 8;
constexpr double kSteadyVideoMatchBer = 0.10;
constexpr double kSteadyLiveMatchBer = 0.18;
// Offsets tried, in samples (video, 0.25 s each) and words (audio, 0.25 s each): registered
// windows start every second, so this covers a copy whose timing drifts by up to two seconds.
constexpr int kMaxVideoOffset = 8;
constexpr int kMaxAudioOffset = 8;
// Sound is compared in pieces of this many words (2 s), each at its own offset on a line whose
// slope, the tempo, stays within this share either way: a copy played up to 6 % faster or slower
// stays aligned across its 45 s window, and a piece drifts less than half a word from the line.
constexpr int kAudioPieceWords = 8;
constexpr double kMaxAudioTempo = 0.06;
// Fewer compared samples or words than this say too little to decide on.
constexpr size_t kMinVideoOverlap = 16;
constexpr size_t kMinAudioOverlap = 16;
// A word with at most this many bits set, or at most this many clear, is nearly constant: the
// analyser gives zero words for digital silence and near-empty ones for a fading tail.
constexpr int kAudioBlankWordBits = 2;
// Live words a window needs to tell contents apart (four seconds of sound); the same count of
// compared pairs is needed where at least one word is live.
constexpr size_t kMinAudioLiveWords = 16;
// Live bits at which a video window counts as fully evidenced when its strength is weighed
// against the sound's (half the sample's bits).
constexpr int kFullVideoLiveBits = 64;

struct VideoWindow {
    int64_t content_id = 0;
    int32_t start = 0;
    VideoPrint print;
    int64_t file_id = 0;  // the registered file the window is of; 0 where not loaded
};

struct AudioWindow {
    int64_t content_id = 0;
    int32_t start = 0;
    AudioPrint print;
    int64_t file_id = 0;
};

struct Alignment {
    bool valid = false;  // false when no offset gave enough overlap
    double ber = 1.0;
    int offset = 0;
    // The same rate over only the bit positions that change within the registered window; bits
    // that never change there say nothing about which content this is.
    double live_ber = 1.0;
    int live_bits = 0;
    // Video: the registered window has fewer than kMinVideoLiveBits live bits, so it is judged by
    // the steady rule and live_bits / live_ber count its stirring bits.
    bool steady = false;
    // Audio: pairs compared (at least one word live) and pairs in the overlap.
    size_t evidence = 0;
    size_t span = 0;
    // Audio: registered words passed per received word, minus one (+0.05: the copy runs 5 % fast).
    double tempo = 0.0;
};

// Sum of the weights of a word's bits (16 + 15 + ... + 1 in each half, see AudioWordDistance).
constexpr unsigned kAudioWordWeight = 272;
// The weighted count of the bits set in x (two words' XOR): the sound's bit error rate is this
// over kAudioWordWeight per compared pair.
unsigned AudioWordDistance(uint32_t x);
// A word carries evidence when it is not nearly constant and differs from the word before it.
bool AudioWordLive(const std::vector<uint32_t>& words, size_t i);
size_t AudioLiveWords(const AudioPrint& p);
// Enough live words to be enrolled or to be matched on.
bool AudioHasEvidence(const AudioPrint& p);
// Enough samples to be compared at all.
bool VideoUsable(const VideoPrint& p);

Alignment AlignVideo(const VideoPrint& probe, const VideoPrint& ref);
Alignment AlignAudio(const AudioPrint& probe, const AudioPrint& ref);

struct Candidate {
    bool found = false;
    int64_t content_id = 0;
    int64_t file_id = 0;
    int32_t start = 0;
    Alignment alignment;
};

Candidate BestVideo(const std::vector<VideoPrint>& probes, const std::vector<VideoWindow>& windows);
Candidate BestAudio(const std::vector<AudioPrint>& probes, const std::vector<AudioWindow>& windows);

struct Decision {
    bool matched = false;
    int64_t content_id = 0;
    Candidate video;
    Candidate audio;
};

// Enough live (or, when steady, stirring) bits for the window to be matched at all.
bool VideoHasEvidence(const Alignment& a);
// max(ber / kVideoMatchBer, live_ber / kVideoLiveMatchBer), or for a steady window
// max(ber / kSteadyVideoMatchBer, live_ber / kSteadyLiveMatchBer): at most 1 for a match.
double VideoScore(const Alignment& a);
bool VideoMatches(const Alignment& a);
// The sound's threshold for a match on this many compared words: kAudioShortMatchBer at
// kMinAudioLiveWords, rising in a straight line to kAudioMatchBer at kAudioFullEvidenceWords.
double AudioThreshold(size_t evidence);
// ber / AudioThreshold(evidence): at most 1 for a match.
double AudioScore(const Alignment& a);
bool AudioMatches(const Alignment& a);

// How far below its threshold a match is, weighed by how much of it carries evidence: video by its
// live bits (up to kFullVideoLiveBits), audio by the share of its overlap with a live word.
// Positive for a match.
double VideoStrength(const Alignment& a);
double AudioStrength(const Alignment& a);

// A match of either kind decides; when both kinds match different contents, the stronger one wins.
// Probes without evidence are left out before comparing.
Decision Decide(const std::vector<VideoPrint>& video_probes, const std::vector<AudioPrint>& audio_probes,
                const std::vector<VideoWindow>& video_windows, const std::vector<AudioWindow>& audio_windows);

}  // namespace refserver

#endif
