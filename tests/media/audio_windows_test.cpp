// Every sound window from one shared decode against the per-window extraction, the reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/audio_windows.h"
#include "tests/support/media_fixture.h"

TEST(AudioWindows, EveryWindowIsThePerWindowExtraction) {
    // Vorbis and MP3 share the decode; AAC (its noise generator runs on from the first packet)
    // and PCM decode per window or per packet; a video stream moves the seeks to it.
    const std::string clips[] = {
        support::MkvClip(30),
        support::Mp3Clip(30),
        support::Mp4Clip(30),
        support::WavClip(30),
        support::MakeMedia(
            "windows_chirp.ogg",
            "-f lavfi -i \"aevalsrc=sin(2*PI*(300+200*sin(2*PI*0.3*t))*t):s=44100:d=30\" -c:a libvorbis"),
    };
    for (const std::string& path : clips) {
        std::vector<int32_t> starts;
        for (int32_t s = 0; s + 7 <= 30; s += 4) starts.push_back(s);
        starts.push_back(40);  // past the end
        const media::AudioWindows w = media::ExtractAudioWindows(path.c_str(), starts, 45);
        ASSERT_EQ(w.status, 1) << path;
        ASSERT_EQ(w.fronts.size(), starts.size());
        for (size_t i = 0; i < starts.size(); ++i) {
            const media::Front alone = media::ExtractAudioFront(path.c_str(), starts[i], 45);
            EXPECT_FALSE(w.alone[i]) << path << " " << starts[i];
            EXPECT_EQ(w.fronts[i].status, alone.status) << path << " " << starts[i];
            EXPECT_TRUE(w.fronts[i].bytes == alone.bytes) << path << " " << starts[i];
        }
    }
    const std::string mute =
        support::MakeMedia("windows_mute.mp4", "-f lavfi -i testsrc2=size=80x60:rate=10:duration=5");
    EXPECT_EQ(media::ExtractAudioWindows(mute.c_str(), {0}, 45).status, 0);
}
