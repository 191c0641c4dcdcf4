// The index against comparing everything: the same verdicts on copies and strangers, on every kind
// of store (SQLite, one PostgreSQL, three PostgreSQL instances as shards).
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <set>
#include <thread>

#include "fixture_dir.h"
#include "tools/ostrel-refserver/index.h"
#include "tools/ostrel-refserver/registry.h"
#include "store_fixture.h"
#include "synthetic.h"

namespace {

using namespace refserver;
using toolstest::LikeRealAudio;
using toolstest::LikeRealVideo;
using toolstest::Noisy;
using toolstest::Played;
using toolstest::Slice;
using toolstest::SteadyScene;

constexpr size_t kVideoWindowSamples = 80;  // 20 s
constexpr size_t kAudioWindowWords = 180;   // 45 s

TEST(IndexPostings, EveryMomentOfAFileIsIndexedOnceWhateverTheStride) {
    VideoPrint whole = LikeRealVideo(4 * 40, 1);
    for (int32_t stride : {1, 3, 30}) {
        std::vector<std::pair<int32_t, VideoPrint>> windows;
        for (int32_t s = 0; 4 * s + int32_t(kVideoWindowSamples) <= 4 * 40; s += stride)
            windows.push_back({s, Slice(whole, size_t(4 * s), kVideoWindowSamples)});
        std::vector<KeyAt> keys = VideoPostings(windows);
        std::set<std::pair<uint32_t, int32_t>> distinct;
        std::set<int32_t> moments;
        for (const KeyAt& k : keys) {
            distinct.insert({k.key, k.t});
            moments.insert(k.t);
            // The key is the slice of the sample at that moment of the file.
            const int slice = int(k.key >> kVideoSliceBits);
            EXPECT_EQ(k.key, VideoSliceKey(whole.samples[size_t(k.t)], slice));
        }
        const int32_t covered = windows.back().first * 4 + int32_t(kVideoWindowSamples);
        EXPECT_EQ(distinct.size(), keys.size()) << "stride " << stride;
        EXPECT_EQ(int32_t(moments.size()), covered) << "stride " << stride;
        EXPECT_EQ(keys.size(), size_t(covered) * kVideoSlices) << "stride " << stride;
    }
    // A slice may take its bits from both blocks.
    static_assert(kVideoSliceBits == 20, "the sample below straddles slice 3");
    VideoSample straddling{0xfull << 60, 0xffffu};
    EXPECT_EQ(VideoSliceKey(straddling, 3), 3u << kVideoSliceBits | 0xfffffu);
    EXPECT_EQ(VideoSliceKey(straddling, 2), 2u << kVideoSliceBits);
    EXPECT_EQ(VideoSliceKey(straddling, 4), 4u << kVideoSliceBits);
    std::vector<std::pair<int32_t, AudioPrint>> audio = {{0, AudioPrint{{1, 2, 3, 4, 5, 6}}},
                                                         {1, AudioPrint{{5, 6, 7, 8}}}};
    std::vector<KeyAt> a = AudioPostings(audio);
    // Eight moments, each as the two halves of its word.
    ASSERT_EQ(a.size(), 8u * kAudioSlices);
    std::set<uint32_t> at_six;
    for (const KeyAt& k : a)
        if (k.t == 6) at_six.insert(k.key);
    EXPECT_EQ(at_six, (std::set<uint32_t>{AudioSliceKey(7, 0), AudioSliceKey(7, 1)}));
    EXPECT_EQ(AudioSliceKey(0x12345678u, 0), 0x5678u);
    EXPECT_EQ(AudioSliceKey(0x12345678u, 1), 1u << kAudioSliceBits | 0x1234u);
}

class IndexTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = support::FixtureDir() + "/index-" + name + "-" + std::to_string(getpid()) + ".db";
        for (const char* suffix : {"", "-wal", "-shm"}) unlink((path_ + suffix).c_str());
        registry_ = std::make_unique<Registry>(path_);
        scratch_ = std::make_unique<toolstest::ScratchStore>(GetParam(), path_);
        if (!scratch_->store()) GTEST_SKIP() << scratch_->why();
        store_ = scratch_->store();
    }

    // A file of `seconds` with a window of each kind starting at every second, as registration makes.
    void Enroll(int64_t id, int32_t seconds, bool passes = false, const VideoPrint* picture = nullptr) {
        VideoPrint v = picture ? *picture : LikeRealVideo(size_t(4 * seconds), uint64_t(id) * 7);
        AudioPrint a = LikeRealAudio(size_t(4 * seconds), uint64_t(id) * 7 + 1);
        whole_video_[id] = v;
        whole_audio_[id] = a;
        std::vector<std::pair<int32_t, VideoPrint>> vw;
        std::vector<std::pair<int32_t, AudioPrint>> aw;
        for (int32_t s = 0; 4 * s + int32_t(kVideoWindowSamples) <= 4 * seconds; ++s)
            vw.push_back({s, Slice(v, size_t(4 * s), kVideoWindowSamples)});
        for (int32_t s = 0; 4 * s + int32_t(kAudioWindowWords) <= 4 * seconds; ++s)
            aw.push_back({s, Slice(a, size_t(4 * s), kAudioWindowWords)});
        FileIdentity fid{std::string(23, char('a' + id % 26)) + "=",
                         std::to_string(id) + std::string(20, 'x') + "==", uint64_t(1000 + id)};
        registry_->AddEnrollment(Content{id, 1, std::to_string(id), "c" + std::to_string(id), passes}, "f.mp4", fid,
                                 seconds, vw, aw);
    }
    size_t Sync() {
        SqlDb db(path_);
        return SyncIndex(db, *store_);
    }
    std::function<bool(int64_t)> Matchable() {
        return [this](int64_t id) {
            auto c = registry_->FindContent(id);
            return c && !c->passes;
        };
    }

    std::string path_;
    std::unique_ptr<Registry> registry_;
    std::unique_ptr<toolstest::ScratchStore> scratch_;
    WindowStore* store_ = nullptr;
    std::map<int64_t, VideoPrint> whole_video_;
    std::map<int64_t, AudioPrint> whole_audio_;
};

// Copies at bit error rates up to the thresholds' neighbourhood, drifted by up to ±1.5 s, alone
// by picture or by sound (played as it is or 5 % faster or slower), and strangers: the index must find what comparing everything finds
// (at least 99 %) and never anything else.
TEST_P(IndexTest, VerdictsAgreeWithComparingEverything) {
    constexpr int64_t kContents = 12;
    constexpr int32_t kSeconds = 120;
    for (int64_t id = 1; id <= kContents; ++id) Enroll(id, kSeconds);
    EXPECT_EQ(Sync(), size_t(kContents));

    std::mt19937_64 rng(2024);
    // Overall rates: a real copy's reach 0.15 where its live bits reach 0.2 (steady bits agree).
    const double video_rates[] = {0.0, 0.05, 0.1, 0.15};
    const double audio_rates[] = {0.0, 0.04, 0.08, 0.1};
    int exhaustive = 0, agreed = 0, strangers = 0;
    for (int trial = 0; trial < 96; ++trial) {
        const bool stranger = trial % 6 == 5, by_video = trial % 2 == 0;
        const int64_t id = 1 + int64_t(rng() % kContents);
        const int32_t start = int32_t(rng() % 70), drift = int32_t(rng() % 13) - 6;
        std::vector<VideoPrint> vp;
        std::vector<AudioPrint> ap;
        const size_t from = size_t(std::max(0, 4 * start + drift));
        if (by_video) {
            VideoPrint src = stranger ? LikeRealVideo(4 * kSeconds, 9000 + uint64_t(trial)) : whole_video_[id];
            vp.push_back(Noisy(Slice(src, from, kVideoWindowSamples), video_rates[trial / 2 % 4], uint64_t(trial)));
        } else {
            AudioPrint src = stranger ? LikeRealAudio(4 * kSeconds, 9000 + uint64_t(trial)) : whole_audio_[id];
            // Played as it is, 5 % faster or 5 % slower.
            const double tempo = 0.05 * double(int(trial / 8 % 3) - 1);
            ap.push_back(
                Noisy(Played(src, tempo, from, kAudioWindowWords), audio_rates[trial / 2 % 4], uint64_t(trial)));
        }
        Decision all = Decide(vp, ap, registry_->VideoWindows(), registry_->AudioWindows());
        Decision indexed = DecideIndexed(*store_, vp, ap, Matchable());
        if (indexed.matched) {
            EXPECT_TRUE(all.matched && all.content_id == indexed.content_id) << "trial " << trial;
        }
        if (all.matched) {
            ++exhaustive;
            agreed += indexed.matched && indexed.content_id == all.content_id;
        }
        strangers += stranger;
    }
    EXPECT_GE(exhaustive, 96 - strangers - 2);  // the copies are within the thresholds
    EXPECT_GE(agreed * 100, exhaustive * 99) << agreed << " of " << exhaustive;
}

// Content known as passing is never matched by fingerprint, a second sync adds nothing, and a
// key shared by more windows than the cap (silence) is dropped rather than followed.
TEST_P(IndexTest, PassingContentSharedKeysAndRepeatedSyncs) {
    Enroll(1, 60);
    Enroll(2, 60, true);
    EXPECT_EQ(Sync(), 2u);
    EXPECT_EQ(Sync(), 0u);
    Enroll(3, 60);
    EXPECT_EQ(Sync(), 1u);

    std::vector<AudioPrint> copy_of_passing = {Slice(whole_audio_[2], 8, kAudioWindowWords)};
    EXPECT_FALSE(DecideIndexed(*store_, {}, copy_of_passing, Matchable()).matched);
    Decision d = DecideIndexed(*store_, {}, {Slice(whole_audio_[3], 8, kAudioWindowWords)}, Matchable());
    EXPECT_TRUE(d.matched);
    EXPECT_EQ(d.content_id, 3);

    // Every content's silence word: 3 files x 60 s x 8 of 120 words each.
    auto lists = store_->Lookup(IndexKind::kAudio,
                                {AudioSliceKey(0x0f0f0f0fu, 0), AudioSliceKey(whole_audio_[3].words[20], 0)}, 20);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_TRUE(lists[0].empty());
    ASSERT_FALSE(lists[1].empty());
    EXPECT_EQ(lists[1][0].t, 20);
    // Past the matcher's own cap the store drops the key before reading it (a long file brings the
    // silence word to 8 of every 120 words).
    Enroll(4, int32_t(kMaxPostingsPerKey) * 120 / 8 / 4 + 60);
    EXPECT_EQ(Sync(), 1u);
    EXPECT_TRUE(store_->Lookup(IndexKind::kAudio, {AudioSliceKey(0x0f0f0f0fu, 0)}, kMaxPostingsPerKey)[0].empty());
    EXPECT_FALSE(store_->Lookup(IndexKind::kAudio, {AudioSliceKey(whole_audio_[4].words[20], 0)}, kMaxPostingsPerKey)[0]
                     .empty());

    auto windows = store_->AudioWindowsIn({WindowRange{lists[1][0].file_id, 1, 3}});
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].start, 1);
    EXPECT_EQ(windows[0].content_id, 3);
    EXPECT_EQ(windows[0].print.words, Slice(whole_audio_[3], 4, kAudioWindowWords).words);
}

// Two servers on one database index the same new files at once: every file goes in once, and
// each server then finds a copy through its own connection.
TEST_P(IndexTest, ServersSharingOneStoreIndexEachFileOnce) {
    for (int64_t id = 1; id <= 6; ++id) Enroll(id, 50);
    std::unique_ptr<WindowStore> second = scratch_->Another();
    size_t added[2] = {0, 0};
    std::string errors[2];
    auto sync = [&](int i, WindowStore* s) {
        try {
            SqlDb db(path_);
            added[i] = SyncIndex(db, *s);
        } catch (const std::exception& e) {
            errors[i] = e.what();
        }
    };
    std::thread a(sync, 0, store_), b(sync, 1, second.get());
    a.join();
    b.join();
    EXPECT_EQ(errors[0] + errors[1], "");
    EXPECT_EQ(added[0] + added[1], 6u);
    const std::vector<AudioPrint> copy = {Slice(whole_audio_[5], 12, kAudioWindowWords)};
    for (WindowStore* s : {store_, second.get()}) {
        Decision d = DecideIndexed(*s, {}, copy, Matchable());
        EXPECT_TRUE(d.matched);
        EXPECT_EQ(d.content_id, 5);
        // No window was stored twice.
        EXPECT_EQ(s->AudioWindowsIn({WindowRange{5, 0, 5}}).size(), 6u);  // file 5 is content 5's
    }
}

// An index made with other keys is never trusted: reopening empties it and the next sync indexes
// every file again, so a copy is still found.
TEST_P(IndexTest, AnIndexOfAnotherLayoutIsRebuilt) {
    if (GetParam() != "sqlite") GTEST_SKIP() << "the layout check is the same statement on every store";
    Enroll(1, 60);
    EXPECT_EQ(Sync(), 1u);
    {
        SqlDb db(path_);
        db.Exec("UPDATE index_layout SET layout = layout + 1; UPDATE audio_postings SET key = key + 1");
    }
    scratch_ = std::make_unique<toolstest::ScratchStore>(GetParam(), path_);
    store_ = scratch_->store();
    EXPECT_EQ(Sync(), 1u);
    Decision d = DecideIndexed(*store_, {}, {Slice(whole_audio_[1], 8, kAudioWindowWords)}, Matchable());
    EXPECT_TRUE(d.matched);
}

// A steady scene (few bits ever change) among lively content: the index finds its copies wherever
// comparing everything does, and neither finds a steady stranger of the same look.
TEST_P(IndexTest, SteadyScenesAreFoundAsByComparingEverything) {
    constexpr int32_t kSeconds = 120;
    const VideoPrint scene = SteadyScene(4 * kSeconds, 12, 4, 0, 1);
    Enroll(1, kSeconds, false, &scene);
    for (int64_t id = 2; id <= 4; ++id) Enroll(id, kSeconds);
    Sync();
    const VideoPrint stranger = SteadyScene(4 * kSeconds, 12, 4, 18, 2);
    std::mt19937_64 rng(7);
    for (int trial = 0; trial < 24; ++trial) {
        const bool copy = trial % 4 != 3;
        const size_t from = size_t(rng() % (4 * (kSeconds - 20)));
        VideoPrint probe =
            Noisy(Slice(copy ? scene : stranger, from, kVideoWindowSamples), 0.02 * (trial % 3), 50 + uint64_t(trial));
        Decision all = Decide({probe}, {}, registry_->VideoWindows(), {});
        Decision indexed = DecideIndexed(*store_, {probe}, {}, Matchable());
        EXPECT_EQ(all.matched, copy) << "trial " << trial;
        EXPECT_EQ(indexed.matched, copy) << "trial " << trial;
        if (copy) {
            EXPECT_EQ(indexed.content_id, 1) << "trial " << trial;
            EXPECT_TRUE(indexed.video.alignment.steady) << "trial " << trial;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, IndexTest, ::testing::Values("sqlite", "postgresql", "sharded"),
                         [](const auto& info) { return info.param; });

}  // namespace
