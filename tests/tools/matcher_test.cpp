// Matching decisions and fingerprint layouts on small synthetic fingerprints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "tools/ostrel-refserver/enroll.h"
#include "tools/ostrel-refserver/fingerprint.h"
#include "tools/ostrel-refserver/matcher.h"
#include "tests/tools/synthetic.h"

namespace {

using namespace refserver;
using toolstest::Noisy;
using toolstest::Played;
using toolstest::RandomAudio;
using toolstest::RandomVideo;
using toolstest::Slice;
using toolstest::SteadyScene;

TEST(Matcher, VideoAlignmentFindsTheOffsetOfACopy) {
    VideoPrint ref = RandomVideo(100, 1);
    Alignment same = AlignVideo(Slice(ref, 0, 80), ref);
    EXPECT_TRUE(same.valid);
    EXPECT_EQ(same.ber, 0.0);
    EXPECT_EQ(same.offset, 0);

    Alignment shifted = AlignVideo(Slice(ref, 5, 80), ref);
    EXPECT_EQ(shifted.offset, 5);
    EXPECT_EQ(shifted.ber, 0.0);

    Alignment noisy = AlignVideo(Noisy(Slice(ref, 3, 80), 0.10, 7), ref);
    EXPECT_EQ(noisy.offset, 3);
    EXPECT_NEAR(noisy.ber, 0.10, 0.02);

    Alignment other = AlignVideo(RandomVideo(80, 2), ref);
    EXPECT_GT(other.ber, 0.40);
}

TEST(Matcher, AudioAlignmentFindsTheOffsetOfACopy) {
    AudioPrint ref = RandomAudio(188, 3);
    Alignment a = AlignAudio(Noisy(Slice(ref, 8, 170), 0.15, 4), ref);
    EXPECT_TRUE(a.valid);
    EXPECT_EQ(a.offset, 8);
    EXPECT_NEAR(a.ber, 0.15, 0.03);
    EXPECT_GT(AlignAudio(RandomAudio(188, 5), ref).ber, 0.40);
}

TEST(Matcher, TooLittleOverlapDecidesNothing) {
    VideoPrint ref = RandomVideo(80, 1);
    EXPECT_FALSE(AlignVideo(Slice(ref, 0, kMinVideoOverlap - 1), ref).valid);
    EXPECT_TRUE(AlignVideo(Slice(ref, 0, kMinVideoOverlap), ref).valid);
    // A copy shifted further than the largest offset is not found.
    EXPECT_GT(AlignVideo(Slice(ref, kMaxVideoOffset + 1, 40), Slice(ref, 0, 40)).ber, 0.4);
    EXPECT_FALSE(AlignAudio(AudioPrint{}, RandomAudio(50, 1)).valid);
}

TEST(Matcher, DecidePicksTheRegisteredContentAndRejectsStrangers) {
    std::vector<VideoWindow> video;
    std::vector<AudioWindow> audio;
    for (int64_t id = 1; id <= 5; ++id) {
        VideoPrint whole = RandomVideo(200, uint64_t(id) * 10);
        for (int32_t s = 0; s + 20 <= 50; ++s) video.push_back({id, s, Slice(whole, size_t(4 * s), 80)});
        audio.push_back({id, 0, RandomAudio(188, uint64_t(id) * 10 + 1)});
    }
    // A noisy copy of content 3's video at second 12.
    VideoPrint probe = Noisy(video[(3 - 1) * 31 + 12].print, 0.12, 99);
    Decision d = Decide({probe}, {}, video, audio);
    EXPECT_TRUE(d.matched);
    EXPECT_EQ(d.content_id, 3);
    // Neighbouring windows overlap, so one of them at the matching offset may win.
    EXPECT_NEAR(d.video.start + d.video.alignment.offset / 4.0, 12, 0.01);

    // Audio alone decides as well.
    Decision da = Decide({}, {Noisy(audio[4].print, 0.2, 5)}, video, audio);
    EXPECT_TRUE(da.matched);
    EXPECT_EQ(da.content_id, 5);

    Decision none = Decide({RandomVideo(80, 12345)}, {RandomAudio(188, 54321)}, video, audio);
    EXPECT_FALSE(none.matched);
    EXPECT_TRUE(none.video.found);
    EXPECT_GT(none.video.alignment.ber, kVideoMatchBer);

    // Just past the thresholds is no match.
    Decision far = Decide({Noisy(video[0].print, kVideoMatchBer + 0.08, 1)}, {}, video, audio);
    EXPECT_FALSE(far.matched);
}

// A steady picture: every sample shares most bits, only `live` random bits per sample change.
VideoPrint Steady(size_t n, uint64_t steady_a, uint64_t steady_b, int live, uint64_t seed) {
    std::mt19937_64 rng(seed);
    VideoPrint p;
    uint64_t mask = live >= 64 ? ~0ull : (1ull << live) - 1;
    for (size_t i = 0; i < n; ++i) p.samples.push_back({(steady_a & ~mask) | (rng() & mask), steady_b});
    return p;
}

TEST(Matcher, VideoIsJudgedOnTheBitsThatChange) {
    // Two unrelated clips of the same steady look: overall they agree on most bits, on the bits
    // that change they do not.
    VideoPrint reg = Steady(80, 0x0123456789abcdefull, 0x0f0f0f0f0f0f0f0full, 40, 1);
    VideoPrint stranger = Steady(80, 0x0123456789abcdefull, 0x0f0f0f0f0f0f0f0full, 40, 2);
    Alignment a = AlignVideo(stranger, reg);
    EXPECT_LT(a.ber, kVideoMatchBer);
    EXPECT_EQ(a.live_bits, 40);
    EXPECT_GT(a.live_ber, 0.4);
    EXPECT_FALSE(VideoMatches(a));
    // A copy of the registered one matches on them.
    Alignment copy = AlignVideo(Noisy(reg, 0.05, 3), reg);
    EXPECT_LT(copy.live_ber, 0.2);
    EXPECT_TRUE(VideoMatches(copy));
    // A window with too few changing bits decides nothing, even for its own bytes.
    VideoPrint flat = Steady(80, 0x55, 0x66, kMinSteadyLiveBits - 1, 4);
    EXPECT_FALSE(VideoMatches(AlignVideo(flat, flat)));
    std::vector<VideoWindow> windows = {{1, 0, flat}};
    EXPECT_FALSE(Decide({flat}, {}, windows, {}).matched);
}

TEST(Matcher, SteadyScenesMatchTheirCopiesAndNoStranger) {
    const VideoPrint scene = SteadyScene(80, 12, 4, 0, 1);
    Alignment self = AlignVideo(scene, scene);
    EXPECT_TRUE(self.steady);
    EXPECT_EQ(self.live_bits, 12);
    struct Case {
        const char* what;
        VideoPrint probe;
        VideoPrint registered;
        bool matches;
    };
    const VideoPrint black{std::vector<VideoSample>(80)};
    const VideoPrint few = SteadyScene(80, kMinSteadyLiveBits - 1, 6, 0, 2);
    const Case cases[] = {
        {"the scene itself", scene, scene, true},
        {"a copy with 5 % of its bits turned", Noisy(scene, 0.05, 3), scene, true},
        {"a copy 3 samples later, 4 % turned", Noisy(Slice(scene, 3, 77), 0.04, 4), scene, true},
        // Under the lively rule's 0.25 overall, but the same look is not the same content.
        {"the same look, 14 % of the layout other", SteadyScene(80, 12, 4, 18, 5), scene, false},
        {"the same look, 14 % other, against a copy", Noisy(SteadyScene(80, 12, 4, 18, 5), 0.02, 6), scene, false},
        {"a copy turned past the steady rate (12 %)", Noisy(scene, 0.12, 7), scene, false},
        {"an unrelated picture", RandomVideo(80, 8), scene, false},
        {"black against black", black, black, false},
        {"too few stirring bits, against itself", few, few, false},
    };
    for (const Case& c : cases) {
        Alignment a = AlignVideo(c.probe, c.registered);
        EXPECT_EQ(VideoMatches(a), c.matches) << c.what << ": ber " << a.ber << " live " << a.live_ber << "/"
                                              << a.live_bits << (a.steady ? " steady" : "");
        std::vector<VideoWindow> windows = {{1, 0, c.registered}};
        EXPECT_EQ(Decide({c.probe}, {}, windows, {}).matched, c.matches) << c.what;
    }
}

// `sound` random words starting at `from`, digital silence (zero words) around them.
AudioPrint PartlySilent(size_t n, size_t from, size_t sound, uint64_t seed) {
    AudioPrint p{std::vector<uint32_t>(n, 0)};
    AudioPrint r = RandomAudio(sound, seed);
    for (size_t i = 0; i < sound; ++i) p.words[from + i] = r.words[i];
    return p;
}

TEST(Matcher, SilenceCarriesNoEvidence) {
    const AudioPrint silence{std::vector<uint32_t>(188, 0)};
    const AudioPrint hum{std::vector<uint32_t>(188, 0x00010001)};  // nearly constant
    EXPECT_FALSE(AudioHasEvidence(silence));
    EXPECT_FALSE(AudioHasEvidence(hum));
    EXPECT_FALSE(AudioHasEvidence(PartlySilent(188, 40, kMinAudioLiveWords - 1, 1)));
    EXPECT_TRUE(AudioHasEvidence(PartlySilent(188, 40, kMinAudioLiveWords, 1)));

    // Registered windows: silence, and mostly silence with a few seconds of sound.
    const AudioPrint mostly_silent = PartlySilent(188, 100, 30, 2);
    std::vector<AudioWindow> windows = {{1, 0, silence}, {2, 0, mostly_silent}, {3, 0, hum}};
    for (const AudioPrint& probe : {silence, hum, PartlySilent(188, 10, 20, 3)}) {
        Decision d = Decide({}, {probe}, {}, windows);
        EXPECT_FALSE(d.matched) << d.content_id;
    }
    // A copy of the mostly silent window is still found on its sound.
    AudioPrint noisy_copy = mostly_silent;
    AudioPrint noise = Noisy(Slice(mostly_silent, 100, 30), 0.1, 4);
    std::copy(noise.words.begin(), noise.words.end(), noisy_copy.words.begin() + 100);
    Decision copy = Decide({}, {noisy_copy}, {}, windows);
    EXPECT_TRUE(copy.matched);
    EXPECT_EQ(copy.content_id, 2);
    EXPECT_EQ(copy.audio.alignment.evidence, 30u);
}

TEST(Matcher, SoundPlayedFasterOrSlowerStaysAligned) {
    const AudioPrint original = RandomAudio(400, 31);
    const AudioPrint ref = Slice(original, 100, 180);
    struct Case {
        double tempo;
        bool found;
    };
    for (const Case& c : {Case{0.0, true}, Case{0.05, true}, Case{-0.05, true}, Case{0.06, true}, Case{-0.06, true},
                          Case{0.12, false}, Case{-0.12, false}}) {
        // The copy's window starts where the registered one does, a second later for the slower.
        AudioPrint copy = Noisy(Played(original, c.tempo, 100 + (c.tempo < 0 ? 4 : 0), 180), 0.1, 5);
        Alignment a = AlignAudio(copy, ref);
        ASSERT_TRUE(a.valid) << c.tempo;
        EXPECT_EQ(AudioMatches(a), c.found) << c.tempo << " at " << a.ber;
        if (c.found) {
            // Independent random words lose a word where the piece's offset rounds away from the
            // tempo line; real words change slowly and lose less.
            EXPECT_LT(a.ber, 0.1 + 0.11) << c.tempo;
            EXPECT_NEAR(a.tempo, c.tempo, 0.01) << c.tempo;
        } else {
            EXPECT_GT(a.ber, 0.3) << c.tempo;
        }
    }
    // A plain copy keeps tempo 0 and its offset.
    Alignment plain = AlignAudio(Slice(original, 108, 170), ref);
    EXPECT_EQ(plain.ber, 0.0);
    EXPECT_EQ(plain.tempo, 0.0);
    EXPECT_EQ(plain.offset, 8);
}

TEST(Matcher, SoundIsWeighedByBitAndJudgedByTheWordsCompared) {
    // Bit b of each half weighs 16 - b: the lower cepstral coefficients' signs count most.
    EXPECT_EQ(AudioWordDistance(0), 0u);
    EXPECT_EQ(AudioWordDistance(1u), 16u);
    EXPECT_EQ(AudioWordDistance(1u << 15), 1u);
    EXPECT_EQ(AudioWordDistance(1u << 16), 16u);
    EXPECT_EQ(AudioWordDistance(0x80008000u), 2u);
    EXPECT_EQ(AudioWordDistance(~0u), kAudioWordWeight);

    EXPECT_EQ(AudioThreshold(kMinAudioLiveWords), kAudioShortMatchBer);
    EXPECT_EQ(AudioThreshold(kAudioFullEvidenceWords), kAudioMatchBer);
    EXPECT_EQ(AudioThreshold(10 * kAudioFullEvidenceWords), kAudioMatchBer);
    const double middle = AudioThreshold((kMinAudioLiveWords + kAudioFullEvidenceWords) / 2);
    EXPECT_NEAR(middle, (kAudioShortMatchBer + kAudioMatchBer) / 2, 1e-9);
    // One rate between the two thresholds: a match on a full window, none on a few seconds.
    Alignment a;
    a.valid = true;
    a.ber = (kAudioShortMatchBer + kAudioMatchBer) / 2;
    a.evidence = a.span = kAudioFullEvidenceWords;
    EXPECT_TRUE(AudioMatches(a));
    a.evidence = a.span = kMinAudioLiveWords;
    EXPECT_FALSE(AudioMatches(a));
}

TEST(Matcher, TheStrongerEvidenceDecidesBetweenPictureAndSound) {
    const VideoPrint picture = RandomVideo(80, 21);
    const AudioPrint song = RandomAudio(188, 22);
    const AudioPrint mostly_silent = PartlySilent(188, 0, 24, 23);
    std::vector<VideoWindow> video = {{1, 0, picture}};
    std::vector<AudioWindow> audio = {{2, 0, song}, {3, 0, mostly_silent}};
    // Picture of 1 at 0.15 against a clean copy of 2's sound: the sound is further below.
    Decision d = Decide({Noisy(picture, 0.15, 1)}, {song}, video, audio);
    EXPECT_EQ(d.content_id, 2);
    // A clean picture against sound matched a little: the picture.
    d = Decide({picture}, {Noisy(song, 0.15, 2)}, video, audio);
    EXPECT_EQ(d.content_id, 1);
    // Sound that matches on a few seconds only does not outweigh a fair picture match.
    d = Decide({Noisy(picture, 0.12, 3)}, {mostly_silent}, video, audio);
    EXPECT_TRUE(d.audio.found && AudioMatches(d.audio.alignment));
    EXPECT_EQ(d.content_id, 1);
}

TEST(Fingerprint, WireLayoutsRoundTripAndLiesAreRefused) {
    VideoPrint v = RandomVideo(81, 9);
    std::string bytes = BuildVideoFront(v);
    ASSERT_EQ(bytes.size(), 52u + 16u * 81u);
    VideoPrint back;
    ASSERT_TRUE(ParseVideoFront(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &back));
    ASSERT_EQ(back.samples.size(), 81u);
    EXPECT_EQ(back.samples[80].a, v.samples[80].a);
    EXPECT_EQ(back.samples[80].b, v.samples[80].b);
    // Block A byte 0 of sample 0 sits at offset 52, block B of sample 0 right after block A.
    EXPECT_EQ(uint8_t(bytes[52]), uint8_t(v.samples[0].a & 0xff));
    EXPECT_EQ(uint8_t(bytes[52 + 8 * 81]), uint8_t(v.samples[0].b & 0xff));

    AudioPrint a = RandomAudio(188, 10);
    std::string abytes = BuildAudioFront(a);
    ASSERT_EQ(abytes.size(), 1268u);
    AudioPrint aback;
    ASSERT_TRUE(ParseAudioFront(reinterpret_cast<const uint8_t*>(abytes.data()), abytes.size(), &aback));
    EXPECT_EQ(aback.words, a.words);

    struct Case {
        const char* what;
        std::string bytes;
        bool video;
    };
    std::string bad_magic = bytes;
    bad_magic[0] = 0;
    std::string bad_version = bytes;
    bad_version[4] = 3;
    std::string big_count = bytes;
    big_count[11] = 0x7f;
    std::string neg_count = bytes;
    neg_count[11] = char(0xff);
    std::string big_k = abytes;
    big_k[3] = 0x40;
    const Case cases[] = {
        {"short video", bytes.substr(0, 51), true},
        {"truncated video", bytes.substr(0, bytes.size() - 1), true},
        {"video with a tail", bytes + "x", true},
        {"bad magic", bad_magic, true},
        {"bad version", bad_version, true},
        {"huge count", big_count, true},
        {"negative count", neg_count, true},
        {"short audio", abytes.substr(0, 515), false},
        {"truncated audio", abytes.substr(0, abytes.size() - 4), false},
        {"huge word count", big_k, false},
    };
    for (const Case& c : cases) {
        const auto* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
        VideoPrint vp;
        AudioPrint ap;
        bool ok = c.video ? ParseVideoFront(p, c.bytes.size(), &vp) : ParseAudioFront(p, c.bytes.size(), &ap);
        EXPECT_FALSE(ok) << c.what;
    }
}

TEST(Enroll, WindowStartsCoverEveryMatchableWindow) {
    EXPECT_EQ(VideoStarts(10, 1), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(VideoStarts(2, 1), (std::vector<int32_t>{0}));  // a short file still gets its start
    EXPECT_EQ(VideoStarts(30, 10), (std::vector<int32_t>{0, 10, 20}));
    EXPECT_EQ(AudioStarts(10, 1), (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

}  // namespace
