#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fifo_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/fixture_dir.h"
#include "media/media.h"
#include "media/media_file.h"
#include "media/probe.h"
#include "tests/support/media_fixture.h"
#include "platform/limits.h"

namespace {

// A format context built by hand: one stream per entry, video unless the rate is negative
// (audio); `cover` marks an attached picture.
struct StreamSpec {
    int rate_num;
    int rate_den;
    bool audio = false;
    bool cover = false;
    bool avg_only = false;
    bool default_marked = false;
};

// These contexts never open an input, so freeing the context is enough; that also frees the
// streams it holds.
struct ContextFree {
    void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
using Context = std::unique_ptr<AVFormatContext, ContextFree>;

Context MakeContext(const std::vector<StreamSpec>& specs) {
    Context ctx(avformat_alloc_context());
    for (const StreamSpec& s : specs) {
        AVStream* st = avformat_new_stream(ctx.get(), nullptr);
        st->codecpar->codec_type = s.audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
        const AVRational r{s.rate_num, s.rate_den};
        if (s.avg_only)
            st->avg_frame_rate = r;
        else
            st->r_frame_rate = r;
        if (s.cover) st->disposition |= AV_DISPOSITION_ATTACHED_PIC;
        if (s.default_marked) st->disposition |= AV_DISPOSITION_DEFAULT;
    }
    return ctx;
}

StreamSpec V(int fps) { return {fps, 1}; }
StreamSpec Audio() { return {0, 0, true}; }
StreamSpec Marked(StreamSpec s) {
    s.default_marked = true;
    return s;
}

// A copy of a Matroska file whose Duration element (an 8-byte float of milliseconds) says
// `seconds`; every packet stays as it was.
std::string WithMatroskaDuration(const std::string& source, double seconds) {
    std::string bytes = support::ReadFile(source);
    const std::string id("\x44\x89\x88", 3);
    const size_t at = bytes.find(id);
    EXPECT_NE(at, std::string::npos) << source;
    if (at == std::string::npos) return source;
    const double ms = seconds * 1000.0;
    uint64_t bits;
    std::memcpy(&bits, &ms, sizeof bits);
    for (int i = 0; i < 8; ++i) bytes[at + 3 + i] = static_cast<char>(bits >> (8 * (7 - i)));
    return support::MakeBytesFile("forged_" + std::to_string(static_cast<long long>(seconds)) + ".mkv", bytes);
}

// A copy of an MP4 file whose movie header (version 0) says `seconds`.
std::string WithMp4Duration(const std::string& source, uint32_t seconds) {
    std::string bytes = support::ReadFile(source);
    const size_t at = bytes.find("mvhd");
    EXPECT_NE(at, std::string::npos) << source;
    if (at == std::string::npos || bytes[at + 4] != 0) return source;
    auto u32 = [&bytes](size_t i) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 24 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 2])) << 8 | static_cast<uint8_t>(bytes[i + 3]);
    };
    const uint32_t duration = u32(at + 16) * seconds;  // after version, flags, two times: the time scale
    for (int i = 0; i < 4; ++i) bytes[at + 20 + i] = static_cast<char>(duration >> (8 * (3 - i)));
    return support::MakeBytesFile("forged_" + std::to_string(seconds) + ".mp4", bytes);
}

// Two video streams of the given rates in one Matroska file.
std::string TwoVideoStreams(int first, int second) {
    const std::string a = std::to_string(first), b = std::to_string(second);
    // The two -map options are needed because ffmpeg by default keeps only one video stream. The
    // different picture sizes let a test tell which stream was chosen, and the file name carries
    // both rates in order so that swapped pairs do not share a file.
    return support::MakeMedia("two_video_" + a + "_" + b + ".mkv",
                              "-f lavfi -i testsrc2=size=80x60:rate=" + a +
                                  ":duration=2 -f lavfi -i testsrc2=size=64x48:rate=" + b +
                                  ":duration=2 -map 0 -map 1 -c:v mpeg4 -b:v 50k");
}

// A path of exactly `length` bytes that leads to `target` through a symbolic link.
std::string PathOfLength(const std::string& target, size_t length) {
    std::string dir = support::FixtureDir() + "/long";
    // The result is not checked because the directory may be there from an earlier call.
    mkdir(dir.c_str(), 0755);
    // Each step adds 201 bytes and stops while there is still room for a file name. With a 40-byte
    // start and length 1023, dir grows through 241, 442 and 643 to 844, and the name takes the
    // remaining 178 bytes after the slash: 174 letters and ".mp4".
    while (dir.size() + 1 + 200 + 1 + 100 < length) {
        dir += "/" + std::string(200, 'd');
        mkdir(dir.c_str(), 0755);
    }
    const std::string path = dir + "/" + std::string(length - dir.size() - 1 - 4, 'f') + ".mp4";
    // symlink() fails on an existing name, so a link left by an earlier run has to go first.
    unlink(path.c_str());
    EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0);
    EXPECT_EQ(path.size(), length);
    return path;
}

void PacketsUntilEnd(media::MediaFile& file) {
    media::PacketPtr packet = media::NewPacket();
    while (av_read_frame(file.get(), packet.get()) >= 0) av_packet_unref(packet.get());
}

}  // namespace

// The first video stream is taken at any rate, and a later one replaces it only if it is faster
// and, for ChooseVideoStream, below 100 fps. So 25 then 120 gives stream 0 by one rule and 1 by
// the other, while 120 then 25 gives 0 by both.
TEST(ChooseVideoStream, FastestBelowHundredWithFirstStreamException) {
    struct Case {
        std::vector<StreamSpec> streams;
        int choose;   // ChooseVideoStream
        int fastest;  // the file type's rule, without the 100 fps limit
    } cases[] = {
        {{V(25), V(120)}, 0, 1},  // 120 fails the below-100 rule once a stream is chosen
        {{V(120), V(25)}, 0, 0},  // taken first; 25 is not faster
        {{V(25), V(30)}, 1, 1},
        {{V(30), V(25)}, 0, 0},
        {{V(25), V(25)}, 0, 0},  // ties go to the earlier stream
        {{V(120), V(150)}, 0, 1},
        {{Audio(), V(24)}, 1, 1},
        {{V(0)}, -1, -1},  // a stream of 0 fps is no video
        {{Audio()}, -1, -1},
        {{}, -1, -1},
        {{{25, 1, false, true}, V(24)}, 1, 1},        // cover art is not a video stream
        {{{30000, 1001, false, false, true}}, 0, 0},  // avg_frame_rate when r_frame_rate is 0
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        Context ctx = MakeContext(cases[i].streams);
        EXPECT_EQ(media::ChooseVideoStream(ctx.get()), cases[i].choose) << "case " << i;
        EXPECT_EQ(media::FastestVideoStream(ctx.get()), cases[i].fastest) << "case " << i;
    }
    Context ntsc = MakeContext({{30000, 1001}});
    // 30000 / 1001 is about 29.97003, so the rate must be divided as a fraction, not as integers,
    // which would give 29.
    EXPECT_FLOAT_EQ(media::StreamFrameRate(ntsc->streams[0]), 29.97003f);
}

TEST(StreamChoices, WhatAPlayerMayPresentEachOnce) {
    struct Case {
        std::vector<StreamSpec> streams;
        std::vector<int> video;
        std::vector<int> audio;
    } cases[] = {
        {{V(25), Audio()}, {0}, {1}},
        {{Marked(V(25)), Marked(Audio())}, {0}, {1}},
        // A fast decoy beside the shown stream: both; the first is also the default here.
        {{Marked(V(25)), V(60)}, {1, 0}, {}},
        {{V(25), V(60), Marked(V(30))}, {1, 2, 0}, {}},
        // A silent first track before the default-marked song.
        {{V(25), Audio(), Marked(Audio())}, {0}, {1, 2}},
        {{Audio(), Audio(), Audio()}, {}, {0}},
        // Cover art and rateless streams are never chosen, marked or first.
        {{{25, 1, false, true, false, true}, Marked(V(0)), V(24)}, {2}, {}},
        {{}, {}, {}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        Context ctx = MakeContext(cases[i].streams);
        EXPECT_EQ(media::VideoStreamChoices(ctx.get()), cases[i].video) << "case " << i;
        EXPECT_EQ(media::AudioStreamChoices(ctx.get()), cases[i].audio) << "case " << i;
    }
}

TEST(AudioStreams, FirstAndLast) {
    // Indexes count all streams, not just the audio ones, hence 1 and 4 here.
    Context ctx = MakeContext({V(25), Audio(), V(25), Audio(), Audio()});
    EXPECT_EQ(media::FirstAudioStream(ctx.get()), 1);
    EXPECT_EQ(media::LastAudioStream(ctx.get()), 4);
    Context none = MakeContext({V(25)});
    EXPECT_EQ(media::FirstAudioStream(none.get()), -1);
    EXPECT_EQ(media::LastAudioStream(none.get()), -1);
}

TEST(IsNotMediaDemuxer, PicturesAndTextAreNotMedia) {
    for (const char* name : {"image2", "png_pipe", "jpeg_pipe", "image2pipe", "gif", "apng", "ico", "alias_pix",
                             "brender_pix", "txd", "tty", "bin", "xbin", "adf", "idf"})
        EXPECT_TRUE(media::IsNotMediaDemuxer(name)) << name;
    // Each string is one demuxer name, commas included. The plain "pipe" must pass although
    // "png_pipe" and "image2pipe" do not, so looking for "pipe" anywhere in the name would be
    // wrong.
    for (const char* name : {"mov,mp4,m4a,3gp,3g2,mj2", "avi", "matroska,webm", "mpeg", "mp3", "wav", "h264", "pipe"})
        EXPECT_FALSE(media::IsNotMediaDemuxer(name)) << name;
}

TEST(ProbingJobs, DurationAndFileTypeOfEveryContainer) {
    struct Case {
        std::string path;
        int32_t duration;
        // 1 for the files with real video, 2 for those with sound only.
        int32_t type;
    } cases[] = {
        {support::Mp4Clip(), 5, 1},
        {support::MpegPsClip(), 5, 1},
        {support::AviClip(), 5, 1},
        {support::MkvClip(), 5, 1},
        {support::Mp3Clip(), 5, 2},
        {support::WavClip(), 5, 2},
        // No container duration: a raw H.264 stream counts its frames, a live Matroska stream
        // (no duration in its header) is measured by its last packets.
        {support::RawH264Clip(), 5, 1},
        {support::MakeMedia("live_25s.mkv",
                            "-f lavfi -i testsrc2=size=80x60:rate=10:duration=25 -c:v mpeg4 "
                            "-b:v 50k -f matroska -live 1"),
         25, 1},
        {TwoVideoStreams(25, 120), 2, 1},
        // Whole seconds are truncated, never rounded.
        {support::MakeMedia("clip_3.9s.mkv",
                            "-f lavfi -i testsrc2=size=80x60:rate=10:duration=3.9 -c:v mpeg4 -b:v 50k"),
         3, 1},
        // Cover art (an attached picture, reported at 90000 fps) does not make an MP3 a video.
        {support::MakeMedia("cover_5s.mp3",
                            "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=5 -f lavfi -i "
                            "testsrc2=size=64x64:duration=0.04 -map 0 -map 1 -c:a libmp3lame -b:a 32k -c:v mjpeg "
                            "-frames:v 1 -disposition:v attached_pic -id3v2_version 3"),
         5, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(media::GetMediaDuration(c.path.c_str()), c.duration) << c.path;
        EXPECT_EQ(media::GetMediaFiletype(c.path.c_str()), c.type) << c.path;
    }
}

// Rewriting one header field must not change how much of a file is screened: the packets decide.
TEST(ProbingJobs, ForgedContainerDurationLosesToThePackets) {
    const std::string clip = support::MakeMedia(
        "plain_30s.mkv",
        "-f lavfi -i testsrc2=size=80x60:rate=10:duration=30 -f lavfi -i sine=frequency=440:duration=30 "
        "-c:v mpeg4 -b:v 50k -c:a libvorbis");
    const media::MediaDuration plain = media::CheckMediaDuration(clip.c_str());
    EXPECT_EQ(plain.seconds, 30);
    EXPECT_EQ(plain.claimed, 30);
    EXPECT_EQ(plain.video_choices, 1);
    EXPECT_EQ(plain.audio_choices, 1);
    // Within the tolerance the container is believed; beyond it, short or long, it is not.
    for (double claim : {8.0, 27.5, 31.0, 300.0, 1000.0, 90000.0}) {
        const std::string forged = WithMatroskaDuration(clip, claim);
        const media::MediaDuration d = media::CheckMediaDuration(forged.c_str());
        EXPECT_EQ(d.claimed, static_cast<int32_t>(claim)) << claim;
        const bool believed = claim >= 30 - limits::kDurationClaimToleranceSeconds &&
                              claim <= 30 + limits::kDurationClaimToleranceSeconds + 1;
        EXPECT_EQ(d.seconds, believed ? static_cast<int32_t>(claim) : 30) << claim;
        EXPECT_EQ(media::GetMediaDuration(forged.c_str()), d.seconds) << claim;
    }
    // MP4 refuses a seek past its last sample: the tracks' own durations lead to the end then; a
    // short claim reads from the start.
    for (uint32_t claim : {8u, 1000u}) {
        const media::MediaDuration d = media::CheckMediaDuration(WithMp4Duration(support::Mp4Clip(30), claim).c_str());
        EXPECT_EQ(d.claimed, static_cast<int32_t>(claim));
        EXPECT_EQ(d.seconds, 30) << claim;
    }
}

// A stream that only begins after the probe (MPEG program streams add it while reading) is
// measured like the others.
TEST(ProbingJobs, StreamAddedWhileReading) {
    auto part = [](const std::string& name, int from, int seconds, bool audio) {
        const std::string d = std::to_string(seconds);
        return support::ReadFile(support::MakeMedia(
            name, "-f lavfi -i testsrc2=size=80x60:rate=25:duration=" + d +
                      (audio ? " -f lavfi -i sine=frequency=440:duration=" + d + " -c:a mp2" : std::string()) +
                      " -c:v mpeg2video -b:v 100k -output_ts_offset " + std::to_string(from)));
    };
    // Sound only in the middle: neither the probe at the start nor the look at the end sees it.
    const std::string joined =
        support::MakeBytesFile("late_stream.mpg", part("late_a.mpg", 0, 20, false) + part("late_b.mpg", 20, 4, true) +
                                                      part("late_c.mpg", 24, 40, false));
    media::MediaFile file;
    ASSERT_EQ(file.OpenAndProbe(joined.c_str()), 0);
    const int probed = file.stream_count();
    const int32_t seconds = media::GetMediaDuration(joined.c_str());
    EXPECT_GE(seconds, 63);
    EXPECT_LE(seconds, 64);
    PacketsUntilEnd(file);
    EXPECT_GT(file.stream_count(), probed);
}

// A FIFO named like a clip would hold the probing job until its time-out; it is refused at once.
TEST(ProbingJobs, FifoNamedLikeAClipIsRefusedWithoutWaiting) {
    // Opening a FIFO for reading normally blocks until a writer appears, so the calls must
    // recognise it without such an open.
    support::FifoFixture fifo("probe_fifo.mp4");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_LT(media::GetMediaFiletype(fifo.path().c_str()), 0);
    EXPECT_EQ(media::GetMediaDuration(fifo.path().c_str()), 0);
    EXPECT_EQ(media::ExtractVideoFront(fifo.path().c_str(), 0, 20).status, -2);
    EXPECT_EQ(media::ExtractAudioFront(fifo.path().c_str(), 0, 45).status, -1);
    // One bound for all four calls together, so a wait in any of them shows up here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // A device is not a FIFO but never reaches an end when read, so it has to be refused too.
    EXPECT_LT(media::GetMediaFiletype("/dev/zero"), 0);
}

TEST(ProbingJobs, FilesThatAreNotMedia) {
    const std::string missing = support::FixtureDir() + "/no_such_file.mp4";
    EXPECT_EQ(media::GetMediaDuration(missing.c_str()), 0);
    EXPECT_EQ(media::GetMediaFiletype(missing.c_str()), -2);  // AVERROR(ENOENT)

    const std::string png = support::MakeMedia("picture.png", "-f lavfi -i testsrc2=size=64x48 -frames:v 1");
    const std::string text = support::MakeBytesFile("notes.txt", std::string(20000, 'x'));
    const std::string empty = support::MakeBytesFile("empty.mp4", "");
    std::string noise;
    // The bytes depend only on the index, so every run probes the same garbage; adding i / 13
    // keeps the pattern from repeating every 256 bytes.
    for (int i = 0; i < 50000; ++i) noise.push_back(static_cast<char>((i * 7919 + i / 13) & 0xFF));
    const std::string garbage = support::MakeBytesFile("garbage.avi", noise);
    const std::string truncated = support::TruncatedCopy(support::Mp4Clip(), "truncated.mp4", 4000);
    for (const std::string& p : {png, text, empty, garbage, truncated}) {
        EXPECT_EQ(media::GetMediaDuration(p.c_str()), 0) << p;
        // Below 1 admits 0 as well as negative error codes; the exact code is fixed after the loop
        // for the picture and the text only.
        EXPECT_LT(media::GetMediaFiletype(p.c_str()), 1) << p;
        EXPECT_EQ(media::ExtractVideoFront(p.c_str(), 0, 20).status, -2) << p;
    }
    EXPECT_EQ(media::GetMediaFiletype(png.c_str()), AVERROR_INVALIDDATA);
    EXPECT_EQ(media::GetMediaFiletype(text.c_str()), AVERROR_INVALIDDATA);
}

TEST(ProbeVideo, HeaderValuesOfTheChosenStream) {
    const std::string path = support::Mp4Clip();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    media::VideoFrontContext ctx;
    // A leftover value set on purpose: ProbeVideo must clear it, as the last check on this context
    // shows.
    ctx.reserved[2] = 7;
    ASSERT_EQ(media::ProbeVideo(&ctx, path.c_str()), 1);
    EXPECT_EQ(ctx.width, 160);
    EXPECT_EQ(ctx.height, 120);
    EXPECT_FLOAT_EQ(ctx.frame_rate, 25.0f);
    EXPECT_EQ(ctx.duration, 5.0f);
    EXPECT_EQ(ctx.file_size, static_cast<int32_t>(st.st_size));
    // The expected value repeats the single-precision division of size by duration, so exact
    // equality can be asked for.
    EXPECT_EQ(ctx.byte_rate, static_cast<float>(ctx.file_size) / 5.0f);
    EXPECT_EQ(ctx.reserved[2], 0);

    media::VideoFrontContext audio_only;
    // Sound alone is a failure for ProbeVideo, even though the file itself can be probed.
    EXPECT_EQ(media::ProbeVideo(&audio_only, support::Mp3Clip().c_str()), 0);
}

TEST(ProbeVideo, StreamOrderDecidesTheFrameRate) {
    media::VideoFrontContext a, b;
    ASSERT_EQ(media::ProbeVideo(&a, TwoVideoStreams(25, 120).c_str()), 1);
    ASSERT_EQ(media::ProbeVideo(&b, TwoVideoStreams(120, 25).c_str()), 1);
    // With 25 fps first, the 120 fps stream is over the limit and the first one stays, which its
    // width of 80 confirms. With 120 fps first, that stream is kept despite the limit, as 25 is
    // not faster.
    EXPECT_FLOAT_EQ(a.frame_rate, 25.0f);
    EXPECT_EQ(a.width, 80);
    EXPECT_FLOAT_EQ(b.frame_rate, 120.0f);
}

TEST(ProbeVideo, PathsUpTo1023BytesAreTakenLongerOnesRefused) {
    const std::string clip = support::Mp4Clip();
    // Both links lead to the same clip, so only the length of the path can make the results
    // differ.
    const std::string fits = PathOfLength(clip, 1023);
    const std::string too_long = PathOfLength(clip, 1024);
    media::VideoFrontContext ctx;
    EXPECT_EQ(media::ProbeVideo(&ctx, fits.c_str()), 1);
    EXPECT_EQ(media::ProbeVideo(&ctx, too_long.c_str()), 0);
    EXPECT_EQ(media::ExtractVideoFront(fits.c_str(), 0, 2).status, 1);
    EXPECT_EQ(media::ExtractVideoFront(too_long.c_str(), 0, 2).status, -2);
    // The probing jobs take any path the system can open.
    EXPECT_EQ(media::GetMediaDuration(too_long.c_str()), 5);
    // The limit itself, checked without any file: 1023 bytes fit, 1024 do not, and a null path
    // counts as not fitting.
    EXPECT_EQ(media::MediaPathFits(std::string(1023, 'a').c_str()), true);
    EXPECT_EQ(media::MediaPathFits(std::string(1024, 'a').c_str()), false);
    EXPECT_EQ(media::MediaPathFits(nullptr), false);
}
