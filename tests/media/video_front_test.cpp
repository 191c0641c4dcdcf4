#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
}

#include "tests/support/fixture_dir.h"
#include "media/media.h"
#include "media/video_front.h"
#include "tests/support/media_fixture.h"
#include "platform/coding.h"

namespace {

int32_t I32(const std::vector<uint8_t>& b, size_t at) { return platform::DecodeFixedInt32(b.data() + at); }
float F32(const std::vector<uint8_t>& b, size_t at) {
    const int32_t bits = I32(b, at);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
int32_t SampleCount(const media::Front& f) { return f.bytes.size() >= 12 ? I32(f.bytes, 8) : -1; }

// 30 s of testsrc2 with sound, 160x120 at 25 fps.
std::string Clip30() { return support::Mp4Clip(30); }

}  // namespace

TEST(ExtractVideoFront, TwentySecondRange) {
    const media::Front f = media::ExtractVideoFront(Clip30().c_str(), 5, 20);
    ASSERT_EQ(f.status, 1);
    const int32_t n = SampleCount(f);
    EXPECT_TRUE(n == 80 || n == 81) << n;
    EXPECT_EQ(f.bytes.size(), 52u + 16u * static_cast<size_t>(n));
    EXPECT_EQ(I32(f.bytes, 0), -4660);
    EXPECT_EQ(I32(f.bytes, 4), 2);
    EXPECT_EQ(I32(f.bytes, 12), 160);
    EXPECT_EQ(I32(f.bytes, 16), 120);
    EXPECT_FLOAT_EQ(F32(f.bytes, 20), 25.0f);
}

TEST(ExtractVideoFront, RangeFromTheStart) {
    const media::Front f = media::ExtractVideoFront(Clip30().c_str(), 0, 20);
    ASSERT_EQ(f.status, 1);
    const int32_t n = SampleCount(f);
    EXPECT_TRUE(n == 80 || n == 81) << n;
    EXPECT_EQ(F32(f.bytes, 28), 30.0f);
}

TEST(ExtractVideoFront, SlowVideoTakesEveryFrameOnce) {
    // 2 frames per second: the quarter-second targets fall behind, every frame after the first
    // becomes one record, and the file ends before 80 are stored.
    const std::string path = support::MakeMedia(
        "slow_2fps_10s.avi", "-f lavfi -i testsrc2=size=160x120:rate=2:duration=10 -c:v mpeg4 -bf 0 -b:v 50k");
    const media::Front f = media::ExtractVideoFront(path.c_str(), 0, 20);
    ASSERT_EQ(f.status, 1);
    EXPECT_EQ(SampleCount(f), 19);
    EXPECT_FLOAT_EQ(F32(f.bytes, 20), 2.0f);
}

TEST(ExtractVideoFront, StreamWithoutTimestampsRunsOnTheVideoClock) {
    // A raw H.264 stream has no timestamps; its clock advances by the time base (1/1200000 s) per
    // frame, so after the first picture no later one comes near the next quarter second.
    const std::string path = support::RawH264Clip();
    EXPECT_EQ(media::ExtractVideoFront(path.c_str(), 0, 20).status, -2);
}

TEST(ExtractVideoFront, RangesOutsideTheFile) {
    EXPECT_EQ(media::ExtractVideoFront(Clip30().c_str(), 100, 20).status, -2);
    EXPECT_EQ(media::ExtractVideoFront(support::Mp3Clip().c_str(), 0, 20).status, -2);
    EXPECT_EQ(media::ExtractVideoFront(nullptr, 0, 20).status, -2);
    // A range near the int32 limit does not overflow.
    EXPECT_EQ(media::ExtractVideoFront(Clip30().c_str(), INT32_MAX, INT32_MAX).status, -2);
}

TEST(ExtractVideoFront, EndBelowOneMeansToTheEndOfTheFile) {
    // The end never goes below 0, and an end of 0 sets no limit: 10 s to the end of a 30 s clip.
    const media::Front f = media::ExtractVideoFront(Clip30().c_str(), 10, -20);
    ASSERT_EQ(f.status, 1);
    EXPECT_NEAR(SampleCount(f), 80, 2);
    // An empty range ending after 0 takes nothing.
    EXPECT_EQ(media::ExtractVideoFront(Clip30().c_str(), 10, 0).status, -2);
}

TEST(ExtractVideoFront, ForgedPictureSizeFailsWithoutDecoding) {
    // A YUV4MPEG header announcing 8000x8000 pictures, followed by a few bytes of a frame.
    const std::string path = support::MakeBytesFile(
        "huge.y4m", "YUV4MPEG2 W8000 H8000 F25:1 Ip A1:1 C420jpeg\nFRAME\n" + std::string(4096, '\x10'));
    EXPECT_EQ(media::ExtractVideoFront(path.c_str(), 0, 20).status, -2);
    // The same within the limits is decoded.
    const std::string small = support::MakeMedia("small.y4m", "-f lavfi -i testsrc2=size=96x64:rate=25:duration=3");
    EXPECT_EQ(media::ExtractVideoFront(small.c_str(), 0, 2).status, 1);
}

TEST(ExtractVideoFront, LongRangeContinuesWithTheFirstPhaseBorders) {
    // 130 s at 80x60 and 10 fps: 480 records from the first phase, the rest from the second.
    const std::string path = support::MakeMedia(
        "long_130s.mp4", "-f lavfi -i testsrc2=size=80x60:rate=10:duration=130 -c:v libx264 -preset veryfast -b:v 30k");
    const media::Front longer = media::ExtractVideoFront(path.c_str(), 0, 125);
    const media::Front first = media::ExtractVideoFront(path.c_str(), 0, 120);
    ASSERT_EQ(longer.status, 1);
    ASSERT_EQ(first.status, 1);
    const int32_t n = SampleCount(longer), m = SampleCount(first);
    EXPECT_TRUE(n == 500 || n == 501) << n;
    EXPECT_TRUE(m == 480 || m == 481) << m;
    // Normalization looks at most 80 + 40 records ahead: the first 320 samples of both ranges
    // rest on the same records and borders.
    for (size_t i = 0; i < 320; ++i) {
        ASSERT_EQ(std::memcmp(&longer.bytes[52 + 8 * i], &first.bytes[52 + 8 * i], 8), 0) << "A " << i;
        ASSERT_EQ(std::memcmp(&longer.bytes[52 + 8 * (n + i)], &first.bytes[52 + 8 * (m + i)], 8), 0) << "B " << i;
    }
}

TEST(ExtractVideoFront, SameRangeSameBytes) {
    const media::Front a = media::ExtractVideoFront(support::MpegPsClip(10).c_str(), 2, 6);
    const media::Front b = media::ExtractVideoFront(support::MpegPsClip(10).c_str(), 2, 6);
    ASSERT_EQ(a.status, 1);
    EXPECT_EQ(a.bytes, b.bytes);
    const int32_t n = SampleCount(a);
    EXPECT_TRUE(n == 24 || n == 25) << n;
}

TEST(ExtractVideoFront, UnknownVideoCodecIsDecodedAsMpeg2) {
    // MPEG-2 video in AVI with its codec tag renamed: no decoder knows "ZZZZ", so the file is
    // opened again with the MPEG-2 decoder forced, and gives the fingerprint of the original.
    const std::string original = support::MakeMedia(
        "mpeg2_5s.avi", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=5 -c:v mpeg2video -b:v 200k");
    std::ifstream in(original, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int renamed = 0;
    for (size_t at; (at = data.find("mpg2")) != std::string::npos; ++renamed) data.replace(at, 4, "ZZZZ");
    ASSERT_GT(renamed, 0);
    const std::string unknown = support::MakeBytesFile("mpeg2_unknown_tag.avi", data);
    const media::Front a = media::ExtractVideoFront(original.c_str(), 0, 4);
    const media::Front b = media::ExtractVideoFront(unknown.c_str(), 0, 4);
    ASSERT_EQ(a.status, 1);
    ASSERT_EQ(b.status, 1);
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(media::GetMediaFiletype(unknown.c_str()), 1);
}

TEST(ExtractVideoFront, DamagedFilesGiveAFingerprintOrMinusTwo) {
    const std::string clips[] = {support::Mp4Clip(), support::MpegPsClip(), support::AviClip(), support::MkvClip()};
    int made = 0;
    for (const std::string& clip : clips) {
        std::ifstream in(clip, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string scrambled = data;
        for (size_t i = data.size() * 3 / 10; i < data.size() * 4 / 10; ++i)
            scrambled[i] = static_cast<char>(i * 131 + (i >> 7));
        const std::string ext = clip.substr(clip.rfind('.'));
        const std::string damaged[] = {
            support::MakeBytesFile("scrambled_" + std::to_string(made) + ext, scrambled),
            support::MakeBytesFile("cut_" + std::to_string(made) + ext, data.substr(0, data.size() * 6 / 10)),
        };
        ++made;
        for (const std::string& path : damaged) {
            const media::Front f = media::ExtractVideoFront(path.c_str(), 1, 3);
            EXPECT_TRUE(f.status == 1 || f.status == -2) << path << " " << f.status;
            if (f.status == 1)
                EXPECT_EQ(f.bytes.size(), 52u + 16u * static_cast<size_t>(SampleCount(f))) << path;
            else
                EXPECT_TRUE(f.bytes.empty()) << path;
        }
    }
}

TEST(ExtractVideoFront, SameBytesOnEveryX86_64VectorLevel) {
    // Every x86-64 processor has SSE2; the fingerprint must not change between that floor and the
    // native set. 160x120 pictures keep their size (the colour conversion alone), 640x360 ones are
    // scaled down; MJPEG brings full-range 4:2:2.
    const std::string clips[] = {
        support::Mp4Clip(),
        support::AviClip(),
        support::MpegPsClip(),
        support::MakeMedia("levels_yuv420p_full.mkv",
                           "-f lavfi -i testsrc2=size=160x120:rate=25 -t 3 -pix_fmt yuv420p -c:v mpeg4 -q:v 4"),
        support::MakeMedia("levels_yuvj422p_full.avi",
                           "-f lavfi -i testsrc2=size=160x120:rate=25 -t 3 -pix_fmt yuvj422p -c:v mjpeg -q:v 5"),
        support::MakeMedia(
            "levels_yuv420p_scaled.mp4",
            "-f lavfi -i testsrc2=size=640x360:rate=25 -t 3 -pix_fmt yuv420p -c:v libx264 -preset ultrafast"),
    };
    const int sse2 = AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2;
    for (const std::string& clip : clips) {
        const media::Front native = media::ExtractVideoFront(clip.c_str(), 1, 3);
        av_force_cpu_flags(sse2);
        const media::Front floor = media::ExtractVideoFront(clip.c_str(), 1, 3);
        av_force_cpu_flags(-1);
        ASSERT_EQ(native.status, 1) << clip;
        EXPECT_EQ(native.bytes, floor.bytes) << clip;
    }
}

TEST(WriteVideoFront, HeaderThenBlockAThenBlockB) {
    media::VideoFrontContext ctx;
    ctx.sample_count = 2;
    ctx.width = 160;
    ctx.height = 120;
    ctx.frame_rate = 25.0f;
    ctx.byte_rate = 1.5f;
    ctx.duration = 30.0f;
    ctx.file_size = -2;   // the low 32 bits of a file just below 4 GiB
    ctx.reserved[1] = 9;  // the header carries zero words whatever is left there
    ctx.records.resize(2);
    ctx.pair.resize(2);
    ctx.colour.resize(2);
    float* q = ctx.pair[0].q;
    q[0] = 1.0f;   // nibble 15
    q[1] = 0.5f;   // 7.5 + 0.5: nibble 8
    q[2] = 0.3f;   // 4.5000002 + 0.5: nibble 5
    q[3] = 0.25f;  // byte 1, value 8
    q[7] = 1;      // byte 2, top bit
    q[54] = 1;     // byte 7, bottom bit
    ctx.colour[0].v[0] = 0.1f;
    ctx.colour[0].v[63] = 1;
    ctx.colour[1].v[9] = -1;
    ctx.colour[1].v[10] = 0.01f;  // byte 1, third bit from the top
    std::vector<uint8_t> out;
    ASSERT_TRUE(media::WriteVideoFront(&ctx, &out));
    const std::vector<uint8_t> want = {
        0xCC, 0xED, 0xFF, 0xFF, 2,    0,    0,    0,    2,    0,    0,    0,    160, 0, 0, 0, 120, 0, 0, 0,  //
        0x00, 0x00, 0xC8, 0x41, 0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0xF0, 0x41,  // 25, 1.5, 30
        0xFE, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,    0,    0,    0,   0, 0, 0, 0,   0, 0, 0,  //
        0xF8, 0x58, 0x80, 0,    0,    0,    0,    0x01, 0,    0,    0,    0,    0,   0, 0, 0,                // block A
        0x80, 0,    0,    0,    0,    0,    0,    0x01, 0,    0x20, 0,    0,    0,   0, 0, 0,                // block B
    };
    EXPECT_EQ(out, want);
    EXPECT_EQ(ctx.version, 2);

    ctx.sample_count = 3;  // more samples than records
    EXPECT_FALSE(media::WriteVideoFront(&ctx, &out));
    EXPECT_TRUE(out.empty());
}

// A fast black decoy beside the shown picture: the fingerprint always used reads the decoy, the
// next choice reads the picture, sample for sample as in the file without the decoy.
TEST(ExtractVideoFront, EveryStreamChoiceIsReadable) {
    const std::string shown = support::MakeMedia(
        "shown_alone.mkv", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=12 -c:v mpeg4 -q:v 3");
    const std::string decoy = support::MakeMedia(
        "shown_with_decoy.mkv", "-i " + shown +
                                    " -f lavfi -i color=black:size=64x64:rate=60:duration=12 -map 0:v -map 1:v "
                                    "-c:v:0 copy -c:v:1 mpeg4");
    constexpr size_t kHeader = 52;
    const media::Front original = media::ExtractVideoFront(shown.c_str(), 0, 10);
    ASSERT_EQ(original.status, 1);
    const media::Front first = media::ExtractVideoFront(decoy.c_str(), 0, 10, 0);
    const media::Front second = media::ExtractVideoFront(decoy.c_str(), 0, 10, 1);
    ASSERT_EQ(second.status, 1);
    EXPECT_EQ(I32(first.bytes, 12), 64);  // the decoy's width
    EXPECT_EQ(std::vector<uint8_t>(second.bytes.begin() + kHeader, second.bytes.end()),
              std::vector<uint8_t>(original.bytes.begin() + kHeader, original.bytes.end()));
    EXPECT_EQ(media::ExtractVideoFront(decoy.c_str(), 0, 10, 2).status, -2);
    EXPECT_EQ(media::ExtractVideoFront(shown.c_str(), 0, 10, 1).status, -2);
    EXPECT_EQ(media::CheckMediaDuration(decoy.c_str()).video_choices, 2);
}
