/*
 * Narrows a feature check to the few registered windows worth comparing and hands those to Decide.
 * The candidate functions cut received samples or words into slice keys, Vote looks these up
 * through LookupPostings and ranks the starting seconds they agree on, and Around turns the
 * winners into ranges the store fetches. SyncIndex fills the same index from the registry with the
 * same key functions, so equal bits give equal keys on both sides; a file has to pass through it
 * before a lookup can find it. HoldVariants works later, on the finished decision.
 */
#include "tools/ostrel-refserver/index.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace refserver {

namespace {

// Rounds down for negative numerators too, where plain division rounds toward zero: with b = 4, -1
// gives -1 and -5 gives -2. Otherwise the steps just before a file's start would fall into second
// 0 with those just after it. Needs b > 0.
int32_t FloorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Relies on the windows being sorted by start. Two windows of 40 steps starting at seconds 0 and 1
// give steps 0 to 39 from the first and only 40 to 43 from the second, whose steps 4 to 39 are
// covered already.
template <typename Window, typename KeysOf>
std::vector<KeyAt> Postings(const std::vector<std::pair<int32_t, Window>>& windows, KeysOf keys_of) {
    std::vector<KeyAt> out;
    int64_t covered = INT64_MIN;  // first step of the file not indexed yet
    for (const auto& [start, print] : windows) {
        const int64_t first = int64_t(start) * kIndexStepsPerSecond;
        // An empty callback asks only for the number of steps, so an empty print is not indexed
        // into.
        size_t n = keys_of(print, size_t(0), nullptr);
        for (size_t p = 0; p < n; ++p) {
            const int64_t t = first + int64_t(p);
            // The sum is kept in 64 bits so that a very late start is dropped here instead of
            // wrapping in the 32-bit posting time.
            if (t < covered || t > INT32_MAX) continue;
            keys_of(print, p, [&](uint32_t key) { out.push_back({key, int32_t(t)}); });
        }
        // The maximum keeps a short window lying inside an earlier, longer one from moving the
        // limit back.
        covered = std::max(covered, first + int64_t(n));
    }
    return out;
}

struct Place {
    int64_t file_id;
    int32_t second;  // where on the file the received window begins, by the votes
    bool operator<(const Place& o) const { return file_id != o.file_id ? file_id < o.file_id : second < o.second; }
    bool operator==(const Place& o) const { return file_id == o.file_id && second == o.second; }
};

struct PlaceHash {
    size_t operator()(const Place& p) const {
        // The second goes through uint32_t first: a negative one would otherwise be sign-extended
        // and flip the whole upper half, where the multiplied file id is mixed.
        return std::hash<uint64_t>()(uint64_t(p.file_id) * 0x9e3779b97f4a7c15ull ^ uint64_t(uint32_t(p.second)));
    }
};

// keys[w][j] belongs to step steps[w][j] of received window w; returns the best voted places of
// every window. Each key votes once per place, weighted by how rare it is: a key on few moments
// points somewhere, while a steady picture's slice, found all along every file that shares it,
// adds next to nothing to any place, so it can neither drown a copy's real place nor lift a
// stranger's. All windows' keys go to the store in one lookup.
std::vector<Place> Vote(WindowStore& store, IndexKind kind, const std::vector<std::vector<uint32_t>>& keys,
                        const std::vector<std::vector<int32_t>>& steps) {
    std::vector<uint32_t> asked;
    std::vector<int32_t> asked_steps;
    std::vector<size_t> window_end;  // asked[window_end[w-1] .. window_end[w]) are window w's
    for (size_t w = 0; w < keys.size() && w < steps.size(); ++w) {
        std::unordered_map<uint32_t, size_t> repeats;
        for (uint32_t k : keys[w]) ++repeats[k];
        for (size_t j = 0; j < keys[w].size() && j < steps[w].size(); ++j)
            if (repeats[keys[w][j]] <= kMaxRepeatsInProbe) {
                // Both lists grow together, so asked_steps[j] stays the step of asked[j] after the
                // repeated keys are left out.
                asked.push_back(keys[w][j]);
                asked_steps.push_back(steps[w][j]);
            }
        window_end.push_back(asked.size());
    }
    std::vector<std::vector<Posting>> lists = LookupPostings(store, kind, asked, kMaxPostingsPerKey);
    struct Tally {
        double score = 0;
        size_t last_key = SIZE_MAX;
    };
    std::vector<Place> out;
    size_t from = 0;
    for (size_t end : window_end) {
        std::unordered_map<Place, Tally, PlaceHash> votes;
        for (size_t j = from; j < end && j < lists.size(); ++j) {
            if (lists[j].empty()) continue;
            const double weight = 1.0 / double(lists[j].size());
            for (const Posting& p : lists[j]) {
                // The difference is the step at which the received window would begin on the file:
                // a posting at step 43 for a key from received step 3 gives 40, hence second 10.
                Tally& t = votes[Place{p.file_id, FloorDiv(p.t - asked_steps[j], kIndexStepsPerSecond)}];
                // One key can hit steps 40 and 41 of a file, which are the same second; only the
                // first counts. Remembering the last key is enough because the postings of one key
                // are handled in a row.
                if (t.last_key == j) continue;
                t.last_key = j;
                t.score += weight;
            }
        }
        from = end;
        std::vector<std::pair<double, Place>> ranked;
        for (const auto& [place, tally] : votes) ranked.push_back({tally.score, place});
        size_t keep = std::min(ranked.size(), kPlacesPerProbe);
        // Equal scores are ordered by place, since the hash map's own order would make the choice
        // among ties arbitrary.
        std::partial_sort(ranked.begin(), ranked.begin() + long(keep), ranked.end(), [](const auto& a, const auto& b) {
            return a.first > b.first || (a.first == b.first && a.second < b.second);
        });
        for (size_t i = 0; i < keep; ++i) out.push_back(ranked[i].second);
    }
    return out;
}

// The ranges of window starts around the places, overlapping ones merged so that a window is
// fetched once.
std::vector<WindowRange> Around(const std::vector<Place>& places) {
    std::map<int64_t, std::vector<std::pair<int32_t, int32_t>>> ranges;
    for (const Place& p : places) ranges[p.file_id].push_back({p.second - kPlaceSpreadS, p.second + kPlaceSpreadS});
    std::vector<WindowRange> out;
    for (auto& [file, rs] : ranges) {
        std::sort(rs.begin(), rs.end());
        std::vector<std::pair<int32_t, int32_t>> merged;
        for (const auto& r : rs) {
            // The +1 joins ranges that merely touch, as starts are whole seconds: 5 to 9 and 10 to
            // 14 become 5 to 14. Sorting by start makes it enough to look at the last merged
            // range.
            if (!merged.empty() && r.first <= merged.back().second + 1)
                merged.back().second = std::max(merged.back().second, r.second);
            else
                merged.push_back(r);
        }
        // A place may lie before the file's start, when the received window begins ahead of the
        // registered material; negative ends are raised to 0.
        for (const auto& [lo, hi] : merged) out.push_back(WindowRange{file, std::max(lo, 0), std::max(hi, 0)});
    }
    return out;
}

size_t VideoKeysOf(const VideoPrint& p, size_t i, const std::function<void(uint32_t)>& emit) {
    if (emit)
        for (int s = 0; s < kVideoSlices; ++s) emit(VideoSliceKey(p.samples[i], s));
    return p.samples.size();
}

size_t AudioKeysOf(const AudioPrint& p, size_t i, const std::function<void(uint32_t)>& emit) {
    if (emit)
        for (int s = 0; s < kAudioSlices; ++s) emit(AudioSliceKey(p.words[i], s));
    return p.words.size();
}

}  // namespace

// For word 0xABCD1234, slice 0 gives 0x01234 and slice 1 gives 0x1ABCD. The slice number above the
// value keeps equal bits from different halves apart.
uint32_t AudioSliceKey(uint32_t word, int slice) {
    const uint32_t value = (word >> (slice * kAudioSliceBits)) & ((1u << kAudioSliceBits) - 1);
    return uint32_t(slice) << kAudioSliceBits | value;
}

// Slice 3 starts at bit 60 and straddles the blocks: four bits come from a and sixteen from b,
// shifted up by 4. Slice 4 starts at bit 80, which is bit 16 of b. Six slices of 20 use 120 bits,
// so the top eight of b are in no key. The separate branches keep each shift below 64, beyond
// which it is undefined.
uint32_t VideoSliceKey(const VideoSample& s, int slice) {
    const int first = slice * kVideoSliceBits;  // bit of the 128, block A's bits first
    uint64_t v;
    if (first + kVideoSliceBits <= 64)
        v = s.a >> first;
    else if (first >= 64)
        v = s.b >> (first - 64);
    else
        v = (s.a >> first) | (s.b << (64 - first));
    const uint32_t value = uint32_t(v) & ((1u << kVideoSliceBits) - 1);
    return uint32_t(slice) << kVideoSliceBits | value;
}

std::vector<KeyAt> VideoPostings(const std::vector<std::pair<int32_t, VideoPrint>>& windows) {
    return Postings(windows, VideoKeysOf);
}

std::vector<KeyAt> AudioPostings(const std::vector<std::pair<int32_t, AudioPrint>>& windows) {
    return Postings(windows, AudioKeysOf);
}

std::vector<std::vector<Posting>> LookupPostings(WindowStore& store, IndexKind kind, const std::vector<uint32_t>& keys,
                                                 size_t cap) {
    std::vector<std::vector<Posting>> out(keys.size());
    std::vector<uint32_t> distinct;
    // The map is used twice: while duplicates are removed it numbers the distinct keys, then the
    // loop below rewrites each entry to the key's index among those really asked and erases the
    // shared ones.
    std::unordered_map<uint32_t, size_t> slot;  // key -> its place in distinct, then in asked
    for (uint32_t k : keys)
        if (slot.emplace(k, distinct.size()).second) distinct.push_back(k);
    if (distinct.empty()) return out;
    std::vector<uint32_t> shared = store.SharedKeys(kind, distinct);
    std::unordered_set<uint32_t> skipped(shared.begin(), shared.end());
    std::vector<uint32_t> asked;
    for (uint32_t k : distinct) {
        if (skipped.count(k)) {
            slot.erase(k);
            continue;
        }
        slot[k] = asked.size();
        asked.push_back(k);
    }
    if (asked.empty()) return out;
    // One more than the cap tells a key over it from one at it.
    std::vector<std::vector<Posting>> lists = store.Postings(kind, asked, cap == SIZE_MAX ? cap : cap + 1);
    // Gives each asked key a list even if the store answers with fewer, so the indexing below
    // stays in bounds.
    lists.resize(asked.size());
    for (auto& l : lists)
        if (l.size() > cap) l.clear();
    // Counts how often each list is still needed; the hand-out below counts down and may move a
    // list only at its last use.
    std::vector<size_t> uses(asked.size(), 0);
    for (uint32_t k : keys)
        if (auto it = slot.find(k); it != slot.end()) ++uses[it->second];
    for (size_t i = 0; i < keys.size(); ++i) {
        auto it = slot.find(keys[i]);
        if (it == slot.end()) continue;
        // The last of a key's places takes its list, the others a copy.
        if (--uses[it->second] == 0)
            out[i] = std::move(lists[it->second]);
        else
            out[i] = lists[it->second];
    }
    return out;
}

// Each slice carries its sample's index as its step, so a key found in the store can be turned
// into a starting second.
std::vector<VideoWindow> VideoCandidates(WindowStore& store, const std::vector<VideoPrint>& probes) {
    std::vector<std::vector<uint32_t>> keys(probes.size());
    std::vector<std::vector<int32_t>> steps(probes.size());
    for (size_t w = 0; w < probes.size(); ++w)
        for (size_t i = 0; i < probes[w].samples.size(); ++i)
            for (int s = 0; s < kVideoSlices; ++s) {
                keys[w].push_back(VideoSliceKey(probes[w].samples[i], s));
                steps[w].push_back(int32_t(i));
            }
    return store.VideoWindowsIn(Around(Vote(store, IndexKind::kVideo, keys, steps)));
}

std::vector<AudioWindow> AudioCandidates(WindowStore& store, const std::vector<AudioPrint>& probes) {
    std::vector<std::vector<uint32_t>> keys(probes.size());
    std::vector<std::vector<int32_t>> steps(probes.size());
    for (size_t w = 0; w < probes.size(); ++w)
        for (size_t i = 0; i < probes[w].words.size(); ++i)
            for (int s = 0; s < kAudioSlices; ++s) {
                keys[w].push_back(AudioSliceKey(probes[w].words[i], s));
                steps[w].push_back(int32_t(i));
            }
    return store.AudioWindowsIn(Around(Vote(store, IndexKind::kAudio, keys, steps)));
}

Decision DecideIndexed(WindowStore& store, const std::vector<VideoPrint>& video_probes,
                       const std::vector<AudioPrint>& audio_probes, const std::function<bool(int64_t)>& matchable) {
    std::vector<VideoWindow> video = VideoCandidates(store, video_probes);
    std::vector<AudioWindow> audio = AudioCandidates(store, audio_probes);
    // Many windows share a content id, so the answer of matchable is remembered and asked once per
    // id. Filtering comes before Decide, so that content left out cannot take the best place from
    // content that may match.
    std::unordered_map<int64_t, bool> allowed;
    auto ok = [&](int64_t id) {
        auto it = allowed.find(id);
        if (it == allowed.end()) it = allowed.emplace(id, matchable(id)).first;
        return it->second;
    };
    video.erase(std::remove_if(video.begin(), video.end(), [&](const VideoWindow& w) { return !ok(w.content_id); }),
                video.end());
    audio.erase(std::remove_if(audio.begin(), audio.end(), [&](const AudioWindow& w) { return !ok(w.content_id); }),
                audio.end());
    return Decide(video_probes, audio_probes, video, audio);
}

// Leaves the decision alone unless a matching video window belongs to a file with a rendering. A
// gray steady window with an overall rate of 0.076 is over 0.03 and is set aside even if its score
// is low; the match then survives only with matching sound, under the sound's content id. The
// video candidate stays in the result.
Decision HoldVariants(Registry& registry, Decision d, std::string* variant) {
    variant->clear();
    if (!d.matched || !d.video.found || !VideoMatches(d.video.alignment)) return d;
    const std::string rendering = registry.VariantOf(d.video.file_id);
    if (rendering.empty()) return d;
    const Alignment& v = d.video.alignment;
    if (VideoScore(v) <= kVariantMaxVideoScore && (!v.steady || v.ber <= kVariantMaxSteadyBer)) {
        // When the sound decided for other content, the rendering did not decide and is not named.
        if (d.content_id == d.video.content_id) *variant = rendering;
        return d;
    }
    const bool audio = d.audio.found && AudioMatches(d.audio.alignment);
    d.matched = audio;
    d.content_id = audio ? d.audio.content_id : 0;
    return d;
}

// Files the store holds already are passed over before their windows are read, so a repeated run
// costs little.
size_t SyncIndex(Registry& registry, WindowStore& store) {
    size_t added = 0;
    for (const auto& [file_id, content_id] : registry.Files()) {
        if (store.Indexed(file_id)) continue;
        FileWindows f = registry.WindowsOf(file_id, content_id);
        added += store.AddFile(f, VideoPostings(f.videos), AudioPostings(f.audios));
    }
    return added;
}

}  // namespace refserver
