// Decoder threads may not change one byte of a video fingerprint: every codec the fixtures make,
// and damaged and cut files, give the same result with one thread and with several.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/decoder_threads.h"
#include "media/media.h"
#include "tests/support/media_fixture.h"

namespace {

class ThreadCount {
public:
    explicit ThreadCount(const char* value) { setenv(media::kDecoderThreadsEnv, value, 1); }
    ~ThreadCount() { unsetenv(media::kDecoderThreadsEnv); }
};

media::Front Extract(const std::string& path, int32_t start, int32_t length, const char* threads) {
    ThreadCount count(threads);
    return media::ExtractVideoFront(path.c_str(), start, length);
}

std::string Source(int seconds) {
    return "-f lavfi -i testsrc2=size=176x144:rate=25:duration=" + std::to_string(seconds) + " ";
}

// Every other byte of the middle of the file flipped in short runs: the decoders conceal, skip
// and resynchronise, which is where threads and one thread could part.
std::string Damaged(const std::string& source, const std::string& name) {
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = bytes.size() / 3; at + 8 < bytes.size() * 2 / 3; at += 1500)
        for (size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(bytes[at + i] ^ 0x5a);
    return support::MakeBytesFile(name, bytes);
}

struct Case {
    const char* name;
    const char* args;
};

// Each with B-frames or the codec's own reordering where it has them.
const Case kCodecs[] = {
    {"thr_h264.mp4", "-c:v libx264 -preset veryfast -bf 3 -b:v 150k -pix_fmt yuv420p"},
    {"thr_h264_slices.mkv", "-c:v libx264 -preset veryfast -x264-params slices=4 -b:v 150k -pix_fmt yuv420p"},
    {"thr_hevc.mp4", "-c:v libx265 -preset ultrafast -x265-params log-level=none:bframes=3 -b:v 150k"},
    {"thr_mpeg1.mpg", "-c:v mpeg1video -bf 2 -b:v 300k -f mpeg"},
    {"thr_mpeg2.mpg", "-c:v mpeg2video -bf 2 -b:v 300k -f vob"},
    {"thr_mpeg2.mkv", "-c:v mpeg2video -bf 2 -b:v 300k"},
    {"thr_mpeg4.avi", "-c:v mpeg4 -bf 2 -b:v 200k"},
    {"thr_vp8.webm", "-c:v libvpx -b:v 200k -auto-alt-ref 1 -lag-in-frames 8"},
    {"thr_vp9.webm", "-c:v libvpx-vp9 -b:v 200k -deadline realtime -cpu-used 8 -tile-columns 1"},
    {"thr_mjpeg.avi", "-c:v mjpeg -q:v 6"},
    {"thr_theora.ogv", "-c:v libtheora -q:v 5"},
};

// A window from the start that runs into the end of the file, and one after a seek.
struct Window {
    int32_t start;
    int32_t length;
};
const Window kWindows[] = {{0, 20}, {3, 3}};

void ExpectSameBytes(const std::string& path, bool must_succeed) {
    for (const Window& w : kWindows) {
        const media::Front one = Extract(path, w.start, w.length, "1");
        if (must_succeed) {
            ASSERT_EQ(one.status, 1) << path << " at " << w.start;
        }
        for (const char* threads : {"2", "5"}) {
            const media::Front many = Extract(path, w.start, w.length, threads);
            EXPECT_EQ(many.status, one.status) << path << " at " << w.start << ", " << threads << " threads";
            EXPECT_TRUE(many.bytes == one.bytes) << path << " at " << w.start << ", " << threads << " threads";
        }
    }
}

}  // namespace

TEST(DecoderThreads, EveryCodecGivesTheSameBytes) {
    for (const Case& c : kCodecs) {
        SCOPED_TRACE(c.name);
        ExpectSameBytes(support::MakeMedia(c.name, Source(7) + c.args), true);
    }
}

TEST(DecoderThreads, DamagedAndCutFilesGiveTheSameBytes) {
    for (const Case& c : kCodecs) {
        SCOPED_TRACE(c.name);
        const std::string clip = support::MakeMedia(c.name, Source(7) + c.args);
        ExpectSameBytes(Damaged(clip, std::string("damaged_") + c.name), false);
        std::ifstream in(clip, std::ios::binary | std::ios::ate);
        const long size = static_cast<long>(in.tellg());
        ExpectSameBytes(support::TruncatedCopy(clip, std::string("cut_") + c.name, size * 3 / 5), false);
    }
}

TEST(DecoderThreads, CountFromTheVariableIsCapped) {
    {
        ThreadCount count("1");
        EXPECT_EQ(media::RequestedDecoderThreads(), 1);
    }
    {
        ThreadCount count("1000");
        EXPECT_EQ(media::RequestedDecoderThreads(), 8);
    }
    for (const char* unreadable : {"", "x", "-3", "0", "2x"}) {
        ThreadCount count(unreadable);
        const int n = media::RequestedDecoderThreads();
        EXPECT_GE(n, 1) << unreadable;
        EXPECT_LE(n, 8) << unreadable;
    }
}
