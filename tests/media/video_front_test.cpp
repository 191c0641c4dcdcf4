#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixture_dir.h"
#include "media/media.h"
#include "media/video_front.h"
#include "media_fixture.h"

namespace {

int32_t I32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}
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
