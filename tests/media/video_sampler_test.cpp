// The sampler's steps one at a time: opening, the first phase (pictures kept until the borders are
// known) and the second (records made as the pictures come).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "media/video_sampler.h"
#include "tests/support/media_fixture.h"

namespace {

using media::VideoSampler;
using PhaseEnd = VideoSampler::PhaseEnd;

bool SameRecords(const media::CellRecord& a, const media::CellRecord& b) {
    return std::memcmp(a.v, b.v, sizeof a.v) == 0;
}

// 130 s at 80x60 and 10 fps: long enough for both phases.
std::string LongClip() {
    return support::MakeMedia(
        "long_130s.mp4", "-f lavfi -i testsrc2=size=80x60:rate=10:duration=130 -c:v libx264 -preset veryfast -b:v 30k");
}

}  // namespace

TEST(VideoSampler, OpenSizesTheScalerOrFails) {
    struct Case {
        std::string path;
        bool opens;
        int width, height;
    };
    const Case cases[] = {
        {support::Mp4Clip(), true, 160, 120},  // kept at full size
        {support::MakeMedia("sampler_640x360.mp4",
                            "-f lavfi -i testsrc2=size=640x360:rate=25 -t 2 -c:v libx264 -preset ultrafast"),
         true, 213, 120},  // a third of the size, rounded down
        {support::Mp3Clip(), false, 0, 0},
        {support::MakeBytesFile("sampler_huge.y4m",
                                "YUV4MPEG2 W8000 H8000 F25:1 Ip A1:1 C420jpeg\nFRAME\n" + std::string(4096, '\x10')),
         false, 0, 0},
        {support::MakeBytesFile("sampler_text.mp4", "not a video"), false, 0, 0},
    };
    for (const Case& c : cases) {
        media::VideoFrontContext ctx;
        ctx.records.resize(3);
        VideoSampler sampler(&ctx, 1, 3);
        EXPECT_EQ(sampler.Open(c.path.c_str(), 1, true), c.opens) << c.path;
        if (!c.opens) continue;
        EXPECT_EQ(sampler.scaled_width(), c.width) << c.path;
        EXPECT_EQ(sampler.scaled_height(), c.height) << c.path;
        EXPECT_TRUE(ctx.records.empty()) << c.path;
        EXPECT_EQ(sampler.stored(), 0) << c.path;
    }
}

TEST(VideoSampler, FirstPhaseEndsWithTheRangeTheFileOrItsTimeLimit) {
    struct Case {
        std::string path;
        int32_t start;
        int64_t end;
        PhaseEnd phase_end;
        size_t records;
    };
    const Case cases[] = {
        // 20 s of a 30 s file: 80 records; the file goes on.
        {support::Mp4Clip(30), 5, 25, PhaseEnd::kMoreToRead, 80},
        // The file ends first: 2 frames per second, every frame after the first one record.
        {support::MakeMedia("slow_2fps_10s.avi",
                            "-f lavfi -i testsrc2=size=160x120:rate=2:duration=10 -c:v mpeg4 -bf 0 -b:v 50k"),
         0, 20, PhaseEnd::kDone, 19},
        // A longer range stops the first phase after its 120 s.
        {LongClip(), 0, 125, PhaseEnd::kMoreToRead, media::kFirstPhaseRecords},
    };
    for (const Case& c : cases) {
        media::VideoFrontContext ctx;
        VideoSampler sampler(&ctx, c.start, c.end);
        ASSERT_TRUE(sampler.Open(c.path.c_str(), 1, true)) << c.path;
        EXPECT_EQ(sampler.FirstPhase(), c.phase_end) << c.path;
        // Every stored picture but the first became a record, with the consolidated borders.
        EXPECT_EQ(ctx.records.size(), c.records) << c.path;
        EXPECT_EQ(sampler.stored(), static_cast<int64_t>(c.records) + 1) << c.path;
        EXPECT_EQ(sampler.borders().width, sampler.scaled_width()) << c.path;
        EXPECT_EQ(sampler.borders().height, sampler.scaled_height()) << c.path;
    }
}

TEST(VideoSampler, FirstPhaseFindsTheLetterbox) {
    // 20 black rows above and below the picture, 16 at the scaled size of 200x150.
    const std::string path = support::MakeMedia(
        "sampler_letterbox.mp4",
        "-f lavfi -i testsrc2=size=250x150:rate=25:duration=6 -vf pad=250:190:0:20:black -c:v libx264 -preset "
        "veryfast -pix_fmt yuv420p");
    media::VideoFrontContext ctx;
    VideoSampler sampler(&ctx, 0, 5);
    ASSERT_TRUE(sampler.Open(path.c_str(), 1, true));
    EXPECT_EQ(sampler.FirstPhase(), PhaseEnd::kMoreToRead);
    EXPECT_GT(sampler.borders().top, 0);
    EXPECT_GT(sampler.borders().bottom, 0);
    EXPECT_EQ(sampler.borders().left, 0);
    EXPECT_EQ(sampler.borders().right, 0);
}

TEST(VideoSampler, SecondPhaseGoesOnWithTheFirstPhaseBorders) {
    const std::string path = LongClip();
    media::VideoFrontContext first_only;
    VideoSampler short_run(&first_only, 0, 120);
    ASSERT_EQ(short_run.Run(path.c_str(), 1, true), VideoSampler::Result::kSampled);

    media::VideoFrontContext ctx;
    VideoSampler sampler(&ctx, 0, 125);
    ASSERT_TRUE(sampler.Open(path.c_str(), 1, true));
    ASSERT_EQ(sampler.FirstPhase(), PhaseEnd::kMoreToRead);
    const media::BorderStats borders = sampler.borders();
    EXPECT_EQ(sampler.SecondPhase(), PhaseEnd::kDone);
    EXPECT_TRUE(ctx.records.size() == 500 || ctx.records.size() == 501) << ctx.records.size();
    EXPECT_EQ(std::memcmp(&borders, &sampler.borders(), sizeof borders), 0);
    // The records of the first 120 s are those of a range that ends there.
    ASSERT_GE(first_only.records.size(), static_cast<size_t>(media::kFirstPhaseRecords));
    for (int i = 0; i < media::kFirstPhaseRecords; ++i)
        ASSERT_TRUE(SameRecords(ctx.records[i], first_only.records[i])) << i;

    EXPECT_EQ(ctx.sample_count, 0);
    EXPECT_EQ(sampler.Finish(), VideoSampler::Result::kSampled);
    EXPECT_EQ(ctx.sample_count, static_cast<int32_t>(ctx.records.size()));
}

TEST(VideoSampler, RunMatchesSampleVideo) {
    const std::string path = support::MpegPsClip(10);
    media::VideoFrontContext by_run, by_function;
    ASSERT_EQ(VideoSampler(&by_run, 2, 8).Run(path.c_str(), 1, true), VideoSampler::Result::kSampled);
    ASSERT_EQ(media::SampleVideo(&by_function, path.c_str(), 2, 8), 1);
    ASSERT_EQ(by_run.records.size(), by_function.records.size());
    EXPECT_EQ(by_run.sample_count, by_function.sample_count);
    for (size_t i = 0; i < by_run.records.size(); ++i)
        EXPECT_TRUE(SameRecords(by_run.records[i], by_function.records[i])) << i;
    EXPECT_EQ(VideoSampler(&by_run, 0, 5).Run(support::Mp3Clip().c_str(), 1, true), VideoSampler::Result::kFailed);
}

// Keyframes 25 s apart: a window with no keyframe in its 10 s lead is decoded from the keyframe
// before, so its pictures are those of a pixel-identical copy whose every frame is a keyframe.
// Windows whose lead holds a keyframe (28: the one at 25 s) are decoded from the lead as always.
TEST(VideoSampler, WindowsAreDecodedFromAKeyframe) {
    const std::string sparse = support::MakeMedia(
        "keyframes_25s.avi", "-f lavfi -i testsrc2=size=160x120:rate=10:duration=40 -c:v mpeg4 -g 250 -bf 0 -q:v 6");
    // Decoded for the copy as the sampler decodes (simple IDCT, bit-exact), so the pictures are the same.
    const std::string intra = support::MakeMedia("keyframes_25s_intra_exact.avi",
                                                 "-idct simple -flags +bitexact -i " + sparse + " -c:v ffv1 -g 1");
    for (int32_t start : {15, 20, 28}) {
        media::VideoFrontContext a, b;
        ASSERT_EQ(VideoSampler(&a, start, start + 10).Run(sparse.c_str(), 1, true), VideoSampler::Result::kSampled);
        ASSERT_EQ(VideoSampler(&b, start, start + 10).Run(intra.c_str(), 1, true), VideoSampler::Result::kSampled);
        ASSERT_EQ(a.records.size(), b.records.size()) << start;
        ASSERT_GE(a.records.size(), 40u) << start;
        for (size_t i = 0; i < a.records.size(); ++i) EXPECT_TRUE(SameRecords(a.records[i], b.records[i])) << start;
    }
}
