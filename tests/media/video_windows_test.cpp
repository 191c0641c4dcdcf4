// Every window from one decode against the per-window extraction, which stays the reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/video_windows.h"
#include "tests/support/media_fixture.h"

namespace {

struct Clip {
    std::string path;
    int32_t duration;
    // The one decode vouches for every window; an MPEG-2 program stream's packets without times
    // take a clock that depends on where reading began, so its later windows are left to their own.
    bool vouched;
};

}  // namespace

TEST(VideoWindows, EveryWindowIsThePerWindowExtraction) {
    const Clip clips[] = {
        {support::Mp4Clip(30), 30, true},
        {support::MpegPsClip(30), 30, false},
        {support::MkvClip(30), 30, true},
        {support::AviClip(30), 30, true},
        // Keyframes 25 s apart: windows whose own decode begins at the keyframe before their lead.
        {support::MakeMedia("windows_keyframes_25s.avi",
                            "-f lavfi -i testsrc2=size=160x120:rate=10:duration=60 -c:v mpeg4 -g 250 -bf 0 -q:v 6"),
         60, true},
        // B-frames in MP4: the first packets' times lie before the stream's start.
        {support::MakeMedia("windows_bframes.mp4",
                            "-f lavfi -i testsrc2=size=160x120:rate=25:duration=30 -c:v libx264 -preset veryfast -bf 3 "
                            "-g 60 -b:v 60k"),
         30, true},
    };
    for (const Clip& c : clips) {
        std::vector<int32_t> starts;
        for (int32_t s = 0; s + 5 <= c.duration; s += 3) starts.push_back(s);
        const media::VideoWindows w = media::ExtractVideoWindows(c.path.c_str(), starts, 20);
        ASSERT_EQ(w.status, 1) << c.path;
        ASSERT_EQ(w.fronts.size(), starts.size());
        for (size_t i = 0; i < starts.size(); ++i) {
            const media::Front alone = media::ExtractVideoFront(c.path.c_str(), starts[i], 20);
            if (c.vouched) {
                EXPECT_FALSE(w.alone[i]) << c.path << " " << starts[i];
            }
            if (w.alone[i]) continue;
            EXPECT_EQ(w.fronts[i].status, alone.status) << c.path << " " << starts[i];
            EXPECT_TRUE(w.fronts[i].bytes == alone.bytes) << c.path << " " << starts[i];
        }
    }
    // Past the end: no samples, as alone.
    const media::VideoWindows past = media::ExtractVideoWindows(support::Mp4Clip(30).c_str(), {40}, 20);
    ASSERT_EQ(past.fronts.size(), 1u);
    EXPECT_EQ(past.fronts[0].status, media::ExtractVideoFront(support::Mp4Clip(30).c_str(), 40, 20).status);
    EXPECT_EQ(media::ExtractVideoWindows(support::Mp3Clip().c_str(), {0}, 20).status, 0);
}

// The renderings cut from one decode are, set by set, what a decode of each rendering alone gives;
// formats the desaturation takes by their chroma (planar YUV) and by the luma of the converted
// picture (RGB), and windows the decode cannot vouch for, alike.
TEST(VideoWindows, EveryRenderingFromOneDecodeIsThatRenderingsOwnPass) {
    const Clip clips[] = {
        {support::Mp4Clip(30), 30, true},
        {support::MpegPsClip(30), 30, false},
        {support::MakeMedia("windows_keyframes_25s.avi",
                            "-f lavfi -i testsrc2=size=160x120:rate=10:duration=60 -c:v mpeg4 -g 250 -bf 0 -q:v 6"),
         60, true},
        {support::MakeMedia("windows_rgb.mkv",
                            "-f lavfi -i testsrc2=size=160x120:rate=10:duration=30 -c:v ffv1 -pix_fmt bgr0"),
         30, true},
    };
    const std::vector<media::Render> renders = {media::Render::kGray, media::Render::kPlain, media::Render::kMirror};
    for (const Clip& c : clips) {
        std::vector<int32_t> starts;
        for (int32_t s = 0; s + 5 <= c.duration; s += 4) starts.push_back(s);
        const std::vector<media::VideoWindows> sets =
            media::ExtractVideoWindowSets(c.path.c_str(), starts, 20, renders);
        ASSERT_EQ(sets.size(), renders.size());
        for (size_t k = 0; k < renders.size(); ++k) {
            const media::VideoWindows own = media::ExtractVideoWindows(c.path.c_str(), starts, 20, renders[k]);
            const media::VideoWindows& w = sets[k];
            ASSERT_EQ(w.status, 1) << c.path;
            ASSERT_EQ(own.status, 1) << c.path;
            ASSERT_EQ(w.fronts.size(), starts.size());
            EXPECT_EQ(w.alone, own.alone) << c.path << " rendering " << k;
            for (size_t i = 0; i < starts.size(); ++i) {
                EXPECT_EQ(w.fronts[i].status, own.fronts[i].status) << c.path << " " << k << " " << starts[i];
                EXPECT_TRUE(w.fronts[i].bytes == own.fronts[i].bytes) << c.path << " " << k << " " << starts[i];
            }
        }
        // The renderings do differ: each set is its own.
        EXPECT_FALSE(sets[0].fronts[0].bytes == sets[1].fronts[0].bytes) << c.path;
        EXPECT_FALSE(sets[2].fronts[0].bytes == sets[1].fronts[0].bytes) << c.path;
    }
    // A file without video: every set fails, none is left without its entry.
    const auto none = media::ExtractVideoWindowSets(support::Mp3Clip().c_str(), {0}, 20, renders);
    ASSERT_EQ(none.size(), renders.size());
    for (const media::VideoWindows& w : none) EXPECT_EQ(w.status, 0);
}
