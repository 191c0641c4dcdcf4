// Decides whether received fingerprints match registered content: every received entry is slid
// against every registered window of the same kind and the bit error rate (differing bits /
// compared bits) is taken at the best offset. Video bits that never change within a registered
// window (a grey picture's colour bits, a texture's steady cell means) are shared by much unrelated
// content, so video is judged on the bits that do change there ("live" bits) as well: a window
// matches when both its overall and its live rate are at or below their thresholds, and the
// candidate is the window nearest to that (the larger of the two rates over its threshold).
// Audio words change all the time; their candidate is the window with the lowest rate.
#ifndef OSTREL_TOOLS_REFSERVER_MATCHER_H
#define OSTREL_TOOLS_REFSERVER_MATCHER_H

#include <cstdint>
#include <vector>

#include "fingerprint.h"

namespace refserver {

// Calibrated with bench/robustness (see its README): variants of registered clips reached 0.20
// (video, live bits) and 0.15 (audio), unregistered clips came no closer than 0.31 and 0.33.
constexpr double kVideoMatchBer = 0.25;
constexpr double kVideoLiveMatchBer = 0.25;
constexpr double kAudioMatchBer = 0.24;
// A registered window with fewer live bits than this cannot tell contents apart by its picture.
constexpr int kMinVideoLiveBits = 24;
// Offsets tried, in samples (video, 0.25 s each) and words (audio, 0.25 s each): registered
// windows start every second, so this covers a copy whose timing drifts by up to two seconds.
constexpr int kMaxVideoOffset = 8;
constexpr int kMaxAudioOffset = 8;
// Fewer compared samples or words than this say too little to decide on.
constexpr size_t kMinVideoOverlap = 16;
constexpr size_t kMinAudioOverlap = 16;

struct VideoWindow {
    int64_t content_id = 0;
    int32_t start = 0;
    VideoPrint print;
};

struct AudioWindow {
    int64_t content_id = 0;
    int32_t start = 0;
    AudioPrint print;
};

struct Alignment {
    bool valid = false;  // false when no offset gave enough overlap
    double ber = 1.0;
    int offset = 0;
    // The same rate over only the bit positions that change within the registered window; bits
    // that never change there say nothing about which content this is.
    double live_ber = 1.0;
    int live_bits = 0;
};

Alignment AlignVideo(const VideoPrint& probe, const VideoPrint& ref);
Alignment AlignAudio(const AudioPrint& probe, const AudioPrint& ref);

struct Candidate {
    bool found = false;
    int64_t content_id = 0;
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

// max(ber / kVideoMatchBer, live_ber / kVideoLiveMatchBer): at most 1 for a match.
double VideoScore(const Alignment& a);
bool VideoMatches(const Alignment& a);
bool AudioMatches(const Alignment& a);

// A match of either kind decides; when both kinds match different contents, the one further
// below its threshold wins.
Decision Decide(const std::vector<VideoPrint>& video_probes, const std::vector<AudioPrint>& audio_probes,
                const std::vector<VideoWindow>& video_windows, const std::vector<AudioWindow>& audio_windows);

}  // namespace refserver

#endif
