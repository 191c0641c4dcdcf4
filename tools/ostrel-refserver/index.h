// Candidate generation for feature checks: instead of sliding every received window over every
// registered one, the received words (audio) and bit slices (video) are looked up in an inverted
// index, each hit votes for where on a registered file the received window would begin, and only
// the registered windows around the best voted places are handed to the bit error rate matcher
// (Decide), which keeps every threshold and guard it has.
#ifndef OSTREL_TOOLS_REFSERVER_INDEX_H
#define OSTREL_TOOLS_REFSERVER_INDEX_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/ostrel-refserver/matcher.h"
#include "tools/ostrel-refserver/registry.h"
#include "tools/ostrel-refserver/window_store.h"

namespace refserver {

// Changes whenever the keys or postings change meaning; a store holding another one is emptied
// and indexed again, since its postings would no longer be found.
constexpr int64_t kIndexLayout = 4;

// Samples (video) and words (audio) per second: a posting's t counts these from the file's start.
constexpr int kIndexStepsPerSecond = 4;
// A video sample's 128 bits (block A, then B) as this many 20-bit slices, each its own key (slice
// number in the bits above the value): a copy whose bit error rate is near the threshold still
// keeps a few slices of most windows exact, where a whole 128-bit sample would almost never
// survive; and 20 bits keep a slice's postings few at catalogue size (four samples a second of five
// million seconds spread over 2^20 values: about twenty each), where 16 bits would give hundreds.
constexpr int kVideoSlices = 6;
constexpr int kVideoSliceBits = 20;
// A sound word's 32 bits as this many 16-bit halves, each its own key (half number above the
// value): at the bit error rate of a noisy copy (0.2) a whole word survives about once in a
// thousand, far too seldom to vote with; a half survives about three times in a hundred, which
// leaves a 45 s window some ten exact keys.
constexpr int kAudioSlices = 2;
constexpr int kAudioSliceBits = 16;
// A key found at more steps than this within one received window is a steady picture or sound
// there: it says nothing about where the window lies, so it does not vote.
constexpr size_t kMaxRepeatsInProbe = 4;
// A key with more postings than this is dropped from a query: steady pictures, silence and other
// sounds and looks shared by much content, which cannot point at one file (a key of a moment that
// is not shared has a handful at ten million windows).
constexpr size_t kMaxPostingsPerKey = 512;
// Voted places kept per received window, and how far around a voted place registered window starts
// are verified (seconds; the matcher's largest offset).
constexpr size_t kPlacesPerProbe = 16;
constexpr int32_t kPlaceSpreadS =
    (kMaxVideoOffset > kMaxAudioOffset ? kMaxVideoOffset : kMaxAudioOffset) / kIndexStepsPerSecond;

uint32_t VideoSliceKey(const VideoSample& s, int slice);
uint32_t AudioSliceKey(uint32_t word, int slice);

// Postings of one file's windows (sorted by start): every moment of the file is indexed once, from
// the earliest window that holds it.
std::vector<KeyAt> VideoPostings(const std::vector<std::pair<int32_t, VideoPrint>>& windows);
std::vector<KeyAt> AudioPostings(const std::vector<std::pair<int32_t, AudioPrint>>& windows);

// The postings of every key, in the order asked, from the store: a key asked more than once is
// read once and gets the same list; a key noted as shared or with more than `cap` postings gets
// an empty one (it is shared by too much content to say anything), and a shared key's postings
// are never read.
std::vector<std::vector<Posting>> LookupPostings(WindowStore& store, IndexKind kind, const std::vector<uint32_t>& keys,
                                                 size_t cap);

// Registered windows worth verifying for these received windows.
std::vector<VideoWindow> VideoCandidates(WindowStore& store, const std::vector<VideoPrint>& probes);
std::vector<AudioWindow> AudioCandidates(WindowStore& store, const std::vector<AudioPrint>& probes);

// Decide over the candidates only; `matchable(content_id)` leaves out content that must not match
// by fingerprint (registered as passing).
Decision DecideIndexed(WindowStore& store, const std::vector<VideoPrint>& video_probes,
                       const std::vector<AudioPrint>& audio_probes, const std::function<bool(int64_t)>& matchable);

// A match by a variant window (a file of another rendering) decides only up to this video score:
// desaturated pictures carry fewer independent bits, so unrelated gray windows come to about 0.23
// of their live bits where a copy made by the rendering stays under 0.02.
constexpr double kVariantMaxVideoScore = 0.5;
// A steady window's variant decides only up to this overall rate: a gray rendering of a steady
// picture has its colour bits fixed at zero, as every gray picture has, so unrelated steady gray
// content came to 0.076 overall, where a desaturated copy of the steady scene stayed at 0.007.
constexpr double kVariantMaxSteadyBer = 0.03;
// `d` with a video match by a variant window held to kVariantMaxVideoScore and, for a steady
// window, kVariantMaxSteadyBer (beyond them the sound
// decides alone); `variant` gets the rendering that decided, empty when none did.
Decision HoldVariants(Registry& registry, Decision d, std::string* variant);

// Indexes every file of the registry that the store does not hold yet; returns how many. Safe to
// run from several processes at once.
size_t SyncIndex(Registry& registry, WindowStore& store);

}  // namespace refserver

#endif
