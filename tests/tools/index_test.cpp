// The index against comparing everything: the same verdicts on copies and strangers, on every kind
// of store (SQLite, one PostgreSQL, three PostgreSQL instances as shards).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <algorithm>

#include "tests/support/fixture_dir.h"
#include "tools/ostrel-refserver/index.h"
#include "tools/ostrel-refserver/registry.h"
#include "tools/ostrel-refserver/pg_store.h"
#include "tools/ostrel-refserver/sqlite_store.h"
#include "tools/ostrel-refserver/store_open.h"
#include "tests/tools/store_fixture.h"
#include "tests/tools/synthetic.h"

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

std::string Packed(const VideoPrint& p) { return PackVideo(p); }
std::string Packed(const AudioPrint& p) { return PackAudio(p); }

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
        registry_ = OpenRegistry(path_);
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
    size_t Sync() { return SyncIndex(*registry_, *store_); }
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
    auto lists = LookupPostings(*store_, IndexKind::kAudio,
                                {AudioSliceKey(0x0f0f0f0fu, 0), AudioSliceKey(whole_audio_[3].words[20], 0)}, 20);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_TRUE(lists[0].empty());
    ASSERT_FALSE(lists[1].empty());
    EXPECT_EQ(lists[1][0].t, 20);
    // Past the matcher's own cap the store drops the key before reading it (a long file brings the
    // silence word to 8 of every 120 words).
    Enroll(4, int32_t(kMaxPostingsPerKey) * 120 / 8 / 4 + 60);
    EXPECT_EQ(Sync(), 1u);
    EXPECT_TRUE(
        LookupPostings(*store_, IndexKind::kAudio, {AudioSliceKey(0x0f0f0f0fu, 0)}, kMaxPostingsPerKey)[0].empty());
    EXPECT_FALSE(
        LookupPostings(*store_, IndexKind::kAudio, {AudioSliceKey(whole_audio_[4].words[20], 0)}, kMaxPostingsPerKey)[0]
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
            added[i] = SyncIndex(*OpenRegistry(path_), *s);  // each server its own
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

// The lookup's rules hold on every store, and every store gives the SQLite file's postings and
// candidates (file and content of each window included) for the same query: a key asked twice,
// a key over the cap, a key noted as shared, keys no file has.
TEST_P(IndexTest, EveryStoreAnswersAQueryAsTheFileDoes) {
    std::unique_ptr<WindowStore> file_store = std::make_unique<SqliteWindowStore>(path_);
    auto sync_both = [&](size_t files) {
        EXPECT_EQ(Sync(), files);
        SyncIndex(*registry_, *file_store);  // nothing more when the store is that file
    };
    for (int64_t id = 1; id <= 3; ++id) Enroll(id, 60);
    sync_both(3);
    const uint32_t silence = AudioSliceKey(0x0f0f0f0fu, 0);  // 48 postings: 3 files x 240 x 8/120
    const uint32_t rare = AudioSliceKey(whole_audio_[3].words[20], 0);
    const std::vector<uint32_t> query = {rare, silence, 0xfffffffeu, rare, silence, AudioSliceKey(7, 1)};
    auto sorted = [](std::vector<std::vector<Posting>> lists) {
        for (auto& l : lists)
            std::sort(l.begin(), l.end(), [](const Posting& a, const Posting& b) {
                return std::tie(a.file_id, a.t) < std::tie(b.file_id, b.t);
            });
        return lists;
    };
    auto flat = [](const std::vector<std::vector<Posting>>& lists) {
        std::vector<std::vector<std::pair<int64_t, int32_t>>> out;
        for (const auto& l : lists) {
            out.emplace_back();
            for (const Posting& p : l) out.back().push_back({p.file_id, p.t});
        }
        return out;
    };
    auto check = [&](size_t cap, size_t silence_postings) {
        SCOPED_TRACE("cap " + std::to_string(cap));
        auto lists = sorted(LookupPostings(*store_, IndexKind::kAudio, query, cap));
        ASSERT_EQ(lists.size(), query.size());
        EXPECT_EQ(flat({lists[0]}), flat({lists[3]}));
        EXPECT_FALSE(lists[0].empty());
        EXPECT_EQ(lists[1].size(), silence_postings);
        EXPECT_EQ(lists[4].size(), silence_postings);
        EXPECT_TRUE(lists[2].empty());
        EXPECT_EQ(flat(lists), flat(sorted(LookupPostings(*file_store, IndexKind::kAudio, query, cap))));
    };
    check(20, 0);    // over the cap
    check(100, 48);  // under it
    // A long file makes the silence word a shared key: left out at any cap.
    Enroll(4, int32_t(kMaxPostingsPerKey) * 120 / 8 / 4 + 60);
    sync_both(1);
    check(SIZE_MAX, 0);

    auto same_windows = [](const auto& a, const auto& b) {
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(std::make_tuple(a[i].file_id, a[i].content_id, a[i].start),
                      std::make_tuple(b[i].file_id, b[i].content_id, b[i].start))
                << "window " << i;
            EXPECT_EQ(Packed(a[i].print), Packed(b[i].print)) << "window " << i;
        }
    };
    for (int64_t id : {1, 3, 4}) {
        SCOPED_TRACE("content " + std::to_string(id));
        const std::vector<VideoPrint> video = {Noisy(Slice(whole_video_[id], 37, kVideoWindowSamples), 0.1, 5),
                                               Slice(whole_video_[id], 37, kVideoWindowSamples)};
        const std::vector<AudioPrint> audio = {Noisy(Slice(whole_audio_[id], 41, kAudioWindowWords), 0.05, 6),
                                               Slice(whole_audio_[id], 41, kAudioWindowWords)};
        std::vector<VideoWindow> v = VideoCandidates(*store_, video);
        std::vector<AudioWindow> a = AudioCandidates(*store_, audio);
        EXPECT_FALSE(v.empty());
        EXPECT_FALSE(a.empty());
        same_windows(v, VideoCandidates(*file_store, video));
        same_windows(a, AudioCandidates(*file_store, audio));
    }
}

// A cut connection (a restarted database, a dropped link) fails the call that meets it, and the
// stores answer again from the next call on, the window store and the registry alike.
TEST_P(IndexTest, PostgresqlStoresAnswerAgainAfterTheirConnectionWasCut) {
    if (GetParam() == "sqlite") GTEST_SKIP() << "no connection to lose";
    Enroll(1, 60);
    const std::string name = "cut" + std::to_string(getpid());
    const std::string conninfo = scratch_->conninfo() + " application_name=" + name;
    PgWindowStore store(conninfo);
    std::unique_ptr<Registry> registry = OpenRegistry(kStorePostgresql, path_, conninfo);
    EXPECT_EQ(SyncIndex(*registry_, store), 1u);
    const std::vector<AudioPrint> copy = {Slice(whole_audio_[1], 8, kAudioWindowWords)};
    for (int cut = 0; cut < 2; ++cut) {
        std::unique_ptr<PGconn, void (*)(PGconn*)> admin(PQconnectdb(scratch_->conninfo().c_str()), PQfinish);
        const std::string sql =
            "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" + name + "'";
        PGresult* r = PQexec(admin.get(), sql.c_str());
        ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(admin.get());
        EXPECT_EQ(PQntuples(r), 2);
        PQclear(r);
        // Whichever call meets the cut first, every one after it is answered.
        if (cut == 0) {
            try {
                store.Indexed(1);
            } catch (const SqlError&) {
            }
            try {
                registry->DownloadCount();
            } catch (const SqlError&) {
            }
        } else {
            try {
                DecideIndexed(store, {}, copy, Matchable());
            } catch (const SqlError&) {
            }
            try {
                registry->LogDownload(Role::kVideo, "peer", "key");
            } catch (const SqlError&) {
            }
        }
        EXPECT_TRUE(store.Indexed(1));
        Decision d = DecideIndexed(store, {}, copy, Matchable());
        EXPECT_TRUE(d.matched);
        EXPECT_EQ(d.content_id, 1);
        registry->LogDownload(Role::kAudio, "peer", "key");
        EXPECT_GE(registry->DownloadCount(), cut + 1);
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
