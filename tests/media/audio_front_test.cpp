#include "media/audio_front.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixture_dir.h"
#include "media/media.h"
#include "tests/support/media_fixture.h"

namespace {

using media::CMFCC;
using Frames = std::vector<CMFCC::FrameEnergies>;

struct Analysed {
    int status;
    Frames frames;
};

Analysed Analyse(const std::string& path, int start, int length) {
    CMFCC mfcc;
    Analysed a;
    a.status = media::ExtractAudioFrames(path.c_str(), start, length, &mfcc, &a.frames);
    return a;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Status 1, K in front, 4*K word bytes, 512 zero bytes.
void ExpectFingerprint(const media::Front& front, uint32_t words, const std::string& what) {
    ASSERT_EQ(1, front.status) << what;
    ASSERT_EQ(516u + 4 * words, front.bytes.size()) << what;
    EXPECT_EQ(words, Le32(front.bytes, 0)) << what;
    EXPECT_EQ(std::vector<uint8_t>(512, 0), std::vector<uint8_t>(front.bytes.end() - 512, front.bytes.end())) << what;
}

// 16 kHz mono PCM passes the resampler sample for sample, so the block arithmetic is exact.
std::string Wav16k(const std::string& seconds) {
    return support::MakeMedia("audio_noise_" + seconds + "s.wav",
                              "-f lavfi -i anoisesrc=d=" + seconds + ":a=0.3:seed=3 -ar 16000 -ac 1 -c:a pcm_s16le");
}

// Video with its only key frame at 0 s, audio from 2.5 s.
std::string AudioLateAfterVideo() {
    return support::MakeMedia(
        "audio_late_after_video.mkv",
        "-f lavfi -i testsrc2=size=96x64:rate=25:d=10 -itsoffset 2.5 -f lavfi -i anoisesrc=d=7:a=0.3:seed=7 "
        "-c:v mpeg4 -g 1000 -c:a mp2 -ar 44100 -f matroska");
}

std::string LongMp3() {
    return support::MakeMedia("audio_noise_64s.mp3",
                              "-f lavfi -i anoisesrc=d=64:a=0.3:seed=5 -ar 44100 -ac 2 -c:a libmp3lame -b:a 48k");
}

TEST(AudioFront, FingerprintBytesAreCountWordsAndReservedZeros) {
    const std::vector<uint8_t> bytes = media::AudioFingerprintBytes({0x04030201u, 0xa0b0c0d0u});
    std::vector<uint8_t> expected = {2, 0, 0, 0, 1, 2, 3, 4, 0xd0, 0xc0, 0xb0, 0xa0};
    expected.resize(12 + 512, 0);
    EXPECT_EQ(expected, bytes);
}

// 5 s give 4 full blocks and a partial one of 16000 samples: 19 frames, 3 words, too short.
// 5.25 s give a fifth full block and 4000 samples left: 20 frames, 4 words.
TEST(AudioFront, FiveSecondsFailAndFiveAndAQuarterGiveFourWords) {
    const std::string five = Wav16k("5");
    const std::string more = Wav16k("5.25");
    EXPECT_EQ(19u, Analyse(five, 0, 45).frames.size());
    EXPECT_EQ(-1, media::ExtractAudioFront(five.c_str(), 0, 45).status);
    EXPECT_TRUE(media::ExtractAudioFront(five.c_str(), 0, 45).bytes.empty());
    EXPECT_EQ(20u, Analyse(more, 0, 45).frames.size());
    ExpectFingerprint(media::ExtractAudioFront(more.c_str(), 0, 45), 4, "5.25 s");
    ExpectFingerprint(media::ExtractAudioFront(more.c_str(), 0, -1), 4, "5.25 s, no limit");
}

// length + 6 blocks of 4 frames, less 16: 188 words for 45 s, from the start or after a seek.
TEST(AudioFront, FortyFiveSecondsGive188Words) {
    const std::string mp3 = LongMp3();
    ExpectFingerprint(media::ExtractAudioFront(mp3.c_str(), 0, 45), 188, "from 0");
    ExpectFingerprint(media::ExtractAudioFront(mp3.c_str(), 10, 45), 188, "from 10");
    // start + length = -1: no limit, the whole file.
    const media::Front all = media::ExtractAudioFront(mp3.c_str(), 0, -1);
    ASSERT_EQ(1, all.status);
    EXPECT_GT(Le32(all.bytes, 0), 230u);
    // Ranges at the ends of the int32 range: nothing from past the end, the whole file when the
    // length runs past it.
    EXPECT_EQ(-1, media::ExtractAudioFront(mp3.c_str(), INT32_MAX, 45).status);
    EXPECT_EQ(all.bytes, media::ExtractAudioFront(mp3.c_str(), 0, INT32_MAX).bytes);
    // The same range gives the same words.
    EXPECT_EQ(media::ExtractAudioFront(mp3.c_str(), 10, 45).bytes, media::ExtractAudioFront(mp3.c_str(), 10, 45).bytes);
}

// Every packet time is 0: from 0 everything is analysed; from 1 everything is decoded but only the
// final partial block is analysed; from 2 nothing is decoded.
TEST(AudioFront, StreamWithoutTimestamps) {
    const std::string path = support::MakeFixture(
        "audio_no_timestamps.mkv",
        "ffmpeg -nostdin -loglevel error -f lavfi -i anoisesrc=d=8:a=0.3:seed=9 -ar 44100 -ac 2 -c:a mp2 -f mp2 - | "
        "ffmpeg -nostdin -y -loglevel error -f mp3 -i - -c:a copy -bsf:a setts=pts=0:dts=0 -f matroska {out}");
    const Analysed from0 = Analyse(path, 0, 45);
    const Analysed from1 = Analyse(path, 1, 45);
    const Analysed from2 = Analyse(path, 2, 45);
    ASSERT_EQ(1, from0.status);
    ASSERT_GE(from0.frames.size(), 20u);
    const size_t partial = from0.frames.size() % 4;
    ASSERT_EQ(partial, from1.frames.size());
    for (size_t i = 0; i < partial; ++i) {
        EXPECT_EQ(from0.frames[from0.frames.size() - partial + i], from1.frames[i]) << i;
    }
    EXPECT_TRUE(from2.frames.empty());
    EXPECT_EQ(1, media::ExtractAudioFront(path.c_str(), 0, 45).status);
    EXPECT_EQ(-1, media::ExtractAudioFront(path.c_str(), 1, 45).status);
    EXPECT_EQ(-1, media::ExtractAudioFront(path.c_str(), 2, 45).status);
}

// The same audio packets beside a video stream that starts at 0 s or at 1 s. Seconds count from
// the video stream's start, where the seek (on the video stream) aims: start 2 of the second file
// is start 3 of the first.
TEST(AudioFront, StartCountsFromTheVideoStream) {
    const std::string args =
        "-f lavfi -i testsrc2=size=96x64:rate=25:d=10 -f lavfi -i anoisesrc=d=10:a=0.3:seed=7 "
        "-c:v mpeg4 -g 1000 -c:a mp2 -ar 44100 -f matroska";
    const std::string at0 = support::MakeMedia("audio_video_at_0.mkv", args);
    const std::string at1 = support::MakeMedia("audio_video_at_1.mkv", "-itsoffset 1 " + args);
    const Analysed late = Analyse(at1, 2, 3);
    const Analysed same = Analyse(at0, 3, 3);
    const Analysed other = Analyse(at0, 2, 3);
    ASSERT_EQ(1, late.status);
    ASSERT_GE(late.frames.size(), 20u);
    EXPECT_EQ(same.frames, late.frames);
    EXPECT_NE(other.frames, late.frames);
    ExpectFingerprint(media::ExtractAudioFront(at1.c_str(), 2, 3), static_cast<uint32_t>(late.frames.size() - 16),
                      "video at 1 s");
}

// Video with its only key frame at 0 s, audio from 2.5 s. Start 3 seeks on the video stream to
// 3 s, which lands at the key frame, so every audio packet (all are past start - 1) is decoded as
// from start 0. A seek on the audio stream would land near 3 s and lose the first half second.
TEST(AudioFront, SeekRunsOnTheVideoStream) {
    const std::string path = AudioLateAfterVideo();
    const Analysed from0 = Analyse(path, 0, 45);
    const Analysed from3 = Analyse(path, 3, 45);
    ASSERT_EQ(1, from3.status);
    ASSERT_GE(from3.frames.size(), 20u);
    EXPECT_EQ(from0.frames, from3.frames);
}

TEST(AudioFront, EveryContainerGivesAFingerprint) {
    const std::string files[] = {support::Mp4Clip(8), support::MpegPsClip(8), support::AviClip(8),
                                 support::MkvClip(8), support::Mp3Clip(8),    support::WavClip(8)};
    for (const std::string& f : files) {
        const media::Front front = media::ExtractAudioFront(f.c_str(), 2, 2);
        ASSERT_EQ(1, front.status) << f;
        const uint32_t k = Le32(front.bytes, 0);
        EXPECT_GE(k, 4u) << f;
        ExpectFingerprint(front, k, f);
    }
}

// Decoded frames at another rate than the resampler was made for are skipped: a second part at
// 32 kHz adds nothing to a first part at 44.1 kHz.
TEST(AudioFront, FramesInAnotherFormatAreSkipped) {
    const std::string part1 = "-f lavfi -i anoisesrc=d=6:a=0.3:seed=11 -ar 44100 -ac 2 -c:a mp2 -f mp2";
    const std::string first = support::MakeMedia("audio_part_44k.mp2", part1);
    const std::string both = support::MakeFixture(
        "audio_parts_44k_32k.mp2", "(ffmpeg -nostdin -loglevel error " + part1 +
                                       " -; ffmpeg -nostdin -loglevel error -f lavfi -i anoisesrc=d=6:a=0.3:seed=12 "
                                       "-ar 32000 -ac 2 -c:a mp2 -f mp2 -) | tee {out}");
    const Analysed a = Analyse(first, 0, -1);
    const Analysed b = Analyse(both, 0, -1);
    ASSERT_EQ(1, a.status);
    ASSERT_GE(a.frames.size(), 20u);
    EXPECT_EQ(a.frames, b.frames);
}

// Reading and decoding on a thread of their own hand the analysis the same frames with the same
// times as one thread doing everything: the same energies, the same stop after length + 6 blocks,
// the same start tests (a stream start lowered by later packets must not reach earlier blocks).
TEST(AudioFront, ReadingThreadGivesTheSameFrames) {
    struct Case {
        std::string path;
        int start, length;
        size_t max_frames;
    };
    const std::string late = AudioLateAfterVideo();
    const Case cases[] = {
        {LongMp3(), 0, 45, limits::kMaxAudioFrames},
        {LongMp3(), 10, 20, limits::kMaxAudioFrames},
        {LongMp3(), 0, -1, 42},
        {support::Mp4Clip(8), 2, 2, limits::kMaxAudioFrames},
        {late, 3, 45, limits::kMaxAudioFrames},
        {Wav16k("5.25"), 0, 45, limits::kMaxAudioFrames},
    };
    for (const Case& c : cases) {
        const std::string what = c.path + " from " + std::to_string(c.start);
        CMFCC one_mfcc, two_mfcc;
        Frames one, two;
        ASSERT_EQ(1, media::ExtractAudioFrames(c.path.c_str(), c.start, c.length, &one_mfcc, &one, c.max_frames, false))
            << what;
        ASSERT_EQ(1, media::ExtractAudioFrames(c.path.c_str(), c.start, c.length, &two_mfcc, &two, c.max_frames, true))
            << what;
        EXPECT_GE(one.size(), 20u) << what;
        EXPECT_EQ(one, two) << what;
    }
}

TEST(AudioFront, NoAudioStreamFailsEvenWithVideo) {
    const std::string video =
        support::MakeMedia("video_only_4s.mkv", "-f lavfi -i testsrc2=size=96x64:rate=25:d=4 -c:v mpeg4");
    const media::Front front = media::ExtractAudioFront(video.c_str(), 0, 45);
    EXPECT_EQ(-1, front.status);
    EXPECT_TRUE(front.bytes.empty());
    EXPECT_EQ(-1, media::ExtractAudioFront(video.c_str(), 1, 2).status);
}

std::string WavHeader(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t data_bytes) {
    std::string h = "RIFF";
    auto u32 = [&h](uint32_t v) {
        for (int i = 0; i < 4; ++i) h += static_cast<char>(v >> (8 * i));
    };
    auto u16 = [&h](uint16_t v) {
        h += static_cast<char>(v);
        h += static_cast<char>(v >> 8);
    };
    u32(36 + data_bytes);
    h += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * (bits / 8));
    u16(static_cast<uint16_t>(channels * (bits / 8)));
    u16(bits);
    h += "data";
    u32(data_bytes);
    return h;
}

std::string Noise(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 77;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

TEST(AudioFront, BadInputFails) {
    const std::string noise = Noise(64000);
    const std::string files[] = {
        support::MakeBytesFile("bad_empty.mp3", ""),
        support::MakeBytesFile("bad_garbage.avi", noise),
        support::MakeBytesFile("bad_garbage.mp3", noise),
        support::TruncatedCopy(support::Mp4Clip(8), "bad_truncated_8s.mp4", 20000),
        support::TruncatedCopy(support::AviClip(8), "bad_truncated_8s.avi", 20000),
        support::MakeBytesFile("bad_rate_0.wav", WavHeader(2, 0, 16, 64000) + noise),
        support::MakeBytesFile("bad_channels_0.wav", WavHeader(0, 16000, 16, 64000) + noise),
        support::MakeBytesFile("bad_channels_many.wav", WavHeader(65535, 16000, 16, 64000) + noise),
        support::MakeBytesFile("bad_rate_huge.wav", WavHeader(2, 0xffffffffu, 16, 64000) + noise),
        support::MakeBytesFile("bad_bits_0.wav", WavHeader(1, 16000, 0, 64000) + noise),
        support::MakeBytesFile("bad_data_huge.wav", WavHeader(1, 16000, 16, 0xffffffffu) + noise.substr(0, 4000)),
        support::FixtureDir() + "/bad_missing_file.mp3",
    };
    for (const std::string& f : files) {
        const media::Front front = media::ExtractAudioFront(f.c_str(), 0, 45);
        EXPECT_EQ(-1, front.status) << f;
        EXPECT_TRUE(front.bytes.empty()) << f;
        EXPECT_EQ(-1, media::ExtractAudioFront(f.c_str(), 3, 10).status) << f;
    }
    EXPECT_EQ(-1, media::ExtractAudioFront(nullptr, 0, 45).status);
}

// A rate of 1 Hz turns every sample into 16000: memory stays bounded and the range still ends.
TEST(AudioFront, AbsurdlyLowRateEnds) {
    const std::string f = support::MakeBytesFile("odd_rate_1.wav", WavHeader(1, 1, 16, 64000) + Noise(64000));
    const media::Front front = media::ExtractAudioFront(f.c_str(), 0, 45);
    ASSERT_EQ(1, front.status);
    EXPECT_GE(Le32(front.bytes, 0), 188u);
}

// The frame limit ends reading after the block that reaches it, even with no range limit; the
// shipped limit is 24 hours of frames.
TEST(AudioFront, FrameLimitEndsReading) {
    EXPECT_EQ(24u * 3600 * 4, limits::kMaxAudioFrames);
    CMFCC mfcc;
    Frames frames;
    ASSERT_EQ(1, media::ExtractAudioFrames(LongMp3().c_str(), 0, -1, &mfcc, &frames, 42));
    EXPECT_EQ(44u, frames.size());
}

// Paths of up to 1023 bytes are taken; longer ones are refused rather than cut.
TEST(AudioFront, PathLengthLimit) {
    namespace fs = std::filesystem;
    const std::string target = Wav16k("5.25");
    std::string dir = support::FixtureDir() + "/audio_long_path";
    while (dir.size() < 900) dir += "/" + std::string(100, 'd');
    fs::create_directories(dir);
    auto link = [&](size_t total) {
        const std::string path = dir + "/" + std::string(total - dir.size() - 1 - 4, 'f') + ".wav";
        std::error_code ec;
        fs::remove(path, ec);
        fs::create_symlink(target, path);
        EXPECT_EQ(total, path.size());
        return path;
    };
    EXPECT_EQ(1, media::ExtractAudioFront(link(1023).c_str(), 0, 45).status);
    EXPECT_EQ(-1, media::ExtractAudioFront(link(1024).c_str(), 0, 45).status);
    EXPECT_EQ(-1, media::ExtractAudioFront((dir + "/" + std::string(5000, 'x')).c_str(), 0, 45).status);
}

}  // namespace

namespace {

// Share of differing bits between the words of two fingerprints of the same length.
double BitErrorRate(const media::Front& a, const media::Front& b) {
    if (a.bytes.size() != b.bytes.size() || a.bytes.size() < 4) return 1.0;
    const size_t words = Le32(a.bytes, 0);
    size_t differ = 0;
    for (size_t i = 0; i < words; ++i)
        differ += __builtin_popcount(Le32(a.bytes, 4 + 4 * i) ^ Le32(b.bytes, 4 + 4 * i));
    return words == 0 ? 1.0 : static_cast<double>(differ) / (32.0 * static_cast<double>(words));
}

// Stereo music-like sound: both channels carry the same tones, one channel a little more of a
// third; lossless, so that a copy with one channel inverted holds exactly the negated samples.
std::string StereoTones() {
    return support::MakeMedia("stereo_tones.wav",
                              "-f lavfi -i sine=frequency=440:duration=12 -f lavfi -i sine=frequency=697:duration=12 "
                              "-f lavfi -i sine=frequency=1209:duration=12 -filter_complex "
                              "\"[0][1][2]amerge=inputs=3,pan=stereo|c0=0.4*c0+0.3*c1|c1=0.4*c0+0.3*c1+0.2*c2\" "
                              "-c:a pcm_s16le");
}

}  // namespace

// One channel's phase inverted cancels the mono mix; such blocks are mixed as the difference, which
// gives the words of the unchanged sound. A file whose channels do not cancel keeps its mix.
TEST(AudioFront, ChannelInvertedCopyGivesTheSameWords) {
    const std::string plain = StereoTones();
    const std::string inverted = support::MakeMedia(
        "stereo_tones_inverted.wav", "-i " + plain + " -af \"pan=stereo|c0=c0|c1=-1*c1\" -c:a pcm_s16le");
    const media::Front a = media::ExtractAudioFront(plain.c_str(), 0, 10);
    const media::Front b = media::ExtractAudioFront(inverted.c_str(), 0, 10);
    ASSERT_EQ(a.status, 1);
    ASSERT_EQ(b.status, 1);
    // The resampler rounds a negated sample to within one step of the negated result.
    EXPECT_LT(BitErrorRate(a, b), 0.02);

    // Unrelated channels (one tone each) are no cancellation: their sum is kept, so the words
    // differ from those of the difference of the same channels.
    const std::string apart =
        support::MakeMedia("stereo_apart.wav",
                           "-f lavfi -i sine=frequency=440:duration=12 -f lavfi -i sine=frequency=697:duration=12 "
                           "-filter_complex \"[0][1]amerge=inputs=2\" -c:a pcm_s16le");
    const std::string apart_inverted = support::MakeMedia(
        "stereo_apart_inverted.wav", "-i " + apart + " -af \"pan=stereo|c0=c0|c1=-1*c1\" -c:a pcm_s16le");
    const media::Front c = media::ExtractAudioFront(apart.c_str(), 0, 10);
    const media::Front d = media::ExtractAudioFront(apart_inverted.c_str(), 0, 10);
    ASSERT_EQ(c.status, 1);
    ASSERT_EQ(d.status, 1);
    EXPECT_GT(BitErrorRate(c, d), 0.2);
}

// A silent first sound track before the default-marked song: the song is the second choice and
// gives the song's own words.
TEST(AudioFront, EveryStreamChoiceIsReadable) {
    const std::string song =
        support::MakeMedia("song_alone.mkv",
                           "-f lavfi -i sine=frequency=440:duration=12 -f lavfi -i sine=frequency=1000:duration=12 "
                           "-filter_complex \"[0][1]amix=inputs=2\" -c:a flac");
    const std::string decoy = support::MakeMedia(
        "song_behind_silence.mkv", "-f lavfi -i anullsrc=r=44100:cl=stereo -i " + song +
                                       " -map 0:a -map 1:a -t 12 -c:a:0 flac -c:a:1 copy -disposition:a:0 0 "
                                       "-disposition:a:1 default");
    const media::Front original = media::ExtractAudioFront(song.c_str(), 0, 10);
    ASSERT_EQ(original.status, 1);
    EXPECT_NE(media::ExtractAudioFront(decoy.c_str(), 0, 10, 0).bytes, original.bytes);
    EXPECT_EQ(media::ExtractAudioFront(decoy.c_str(), 0, 10, 1).bytes, original.bytes);
    EXPECT_EQ(media::ExtractAudioFront(decoy.c_str(), 0, 10, 2).status, -1);
    EXPECT_EQ(media::ExtractAudioFront(song.c_str(), 0, 10, 1).status, -1);
    EXPECT_EQ(media::CheckMediaDuration(decoy.c_str()).audio_choices, 2);
}
