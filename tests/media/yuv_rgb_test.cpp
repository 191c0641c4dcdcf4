/*
 * Checks the project's YUV to RGB24 conversion byte for byte against swscale. Planes of random
 * bytes, or planes built to hold every sample triple, go through both Scaled and Converted, which
 * lay out their rows with the same Stride, and FirstDifference then compares the two pictures.
 * These comparisons run only where platform::kX86_64 holds, while the test of accepted formats and
 * sizes runs everywhere. The random generators have fixed seeds, so a failing picture comes back
 * on the next run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "media/yuv_rgb.h"
#include "platform/processor.h"

namespace {

// Rows as the sampler lays them out: a multiple of 64 bytes.
int Stride(int width) { return (width * 3 + 63) / 64 * 64; }

// The vectors own the samples and data points into them. Moving a Planes keeps the pointers good,
// since each vector hands over its buffer; a copy would still point into its source. Planes a
// format lacks stay null with line size 0.
struct Planes {
    std::vector<uint8_t> plane[4];
    const uint8_t* data[4] = {};
    int linesize[4] = {};
};

Planes RandomPlanes(AVPixelFormat format, int width, int height, std::mt19937* random) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    Planes p;
    for (int i = 0; i < av_pix_fmt_count_planes(format); ++i) {
        const bool chroma = i == 1 || i == 2;
        // Negating around the shift rounds up, so an odd width keeps its last chroma sample: 5
        // gives -((-5) >> 1) = 3, where 5 >> 1 would give 2. Plane 3, the alpha, has the full
        // size.
        const int w = chroma ? -((-width) >> d->log2_chroma_w) : width;
        const int h = chroma ? -((-height) >> d->log2_chroma_h) : height;
        // The width goes up to a multiple of 32 and 32 more are added: 33 gives 96, and 32 gives
        // 64.
        p.linesize[i] = (w + 31) / 32 * 32 + 32;  // padding the vector loop may read
        p.plane[i].resize(static_cast<size_t>(p.linesize[i]) * h + 64);
        for (uint8_t& b : p.plane[i]) b = static_cast<uint8_t>((*random)());
        p.data[i] = p.plane[i].data();
    }
    return p;
}

// The bytes the scaler gives for the picture at its own size into a zeroed picture.
std::vector<uint8_t> Scaled(const Planes& p, AVPixelFormat format, int width, int height) {
    const int stride = Stride(width);
    std::vector<uint8_t> out(static_cast<size_t>(stride) * height + 64, 0);
    // Source and destination have the same size, so only the pixel format changes.
    SwsContext* sws =
        sws_getContext(width, height, format, width, height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    EXPECT_NE(sws, nullptr);
    // gtest's ASSERT macros need a void function, so the null context is reported above and
    // returned on here.
    if (sws == nullptr) return out;
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {stride, 0, 0, 0};
    sws_scale(sws, p.data, p.linesize, 0, height, dst, dst_stride);
    sws_freeContext(sws);
    return out;
}

std::vector<uint8_t> Converted(const Planes& p, AVPixelFormat format, int width, int height) {
    const int stride = Stride(width);
    // The fill differs from the zeroes in Scaled, so a pixel byte that the conversion leaves
    // unwritten does not pass as a black one.
    std::vector<uint8_t> out(static_cast<size_t>(stride) * height + 64, 0xA5);
    media::ConvertToRgb24(p.data, p.linesize, format, width, height, out.data(), stride);
    return out;
}

// The first differing pixel of two pictures, or "" when their pixels agree.
std::string FirstDifference(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got, int width, int height) {
    const int stride = Stride(width);
    // Only the 3 * width pixel bytes of a row count; the padding up to the stride holds different
    // fills in the two pictures. The byte in the message is an offset in the row: 7 is pixel 2,
    // green.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 3 * width; ++x)
            if (want[y * stride + x] != got[y * stride + x])
                return "row " + std::to_string(y) + " byte " + std::to_string(x) + ": " +
                       std::to_string(want[y * stride + x]) + " != " + std::to_string(got[y * stride + x]);
    return "";
}

// All have 8-bit samples and chroma of half the width. The 4:2:0 ones halve its height too, the J
// ones use the full sample range, and YUVA420P adds an alpha plane.
const AVPixelFormat kFormats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVA420P, AV_PIX_FMT_YUV422P,
                                  AV_PIX_FMT_YUVJ422P};

}  // namespace

TEST(YuvRgb, TakesEvenHeightPlanarFormatsOnly) {
    for (AVPixelFormat f : kFormats) {
        EXPECT_TRUE(media::ConvertsToRgb24(f, 160, 120)) << av_get_pix_fmt_name(f);
        EXPECT_FALSE(media::ConvertsToRgb24(f, 160, 121)) << av_get_pix_fmt_name(f);
        EXPECT_FALSE(media::ConvertsToRgb24(f, 0, 120)) << av_get_pix_fmt_name(f);
    }
    // Refused in turn for full-width chroma, interleaved chroma, 10-bit samples, no chroma,
    // quarter-width chroma and being packed RGB already.
    for (AVPixelFormat f : {AV_PIX_FMT_YUV444P, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_GRAY8,
                            AV_PIX_FMT_YUV411P, AV_PIX_FMT_RGB24})
        EXPECT_FALSE(media::ConvertsToRgb24(f, 160, 120)) << av_get_pix_fmt_name(f);
}

// FFmpeg's own x86-64 result is the reference; elsewhere the scaler computes other bytes, which
// is why the conversion is ours.
TEST(YuvRgb, EqualsTheScalerOnX86_64AtEveryWidth) {
    if (!platform::kX86_64) GTEST_SKIP() << "the reference bytes are x86-64's";
    // One generator feeds all the pictures, so adding or reordering a format or size changes every
    // later picture.
    std::mt19937 random(28);
    for (AVPixelFormat f : kFormats) {
        // Consecutive widths cover pictures narrower than a vector and every length of leftover
        // pixels after one, odd widths included.
        for (int width = 1; width < 300; ++width) {
            for (int height : {2, 6}) {
                const Planes p = RandomPlanes(f, width, height, &random);
                const std::string diff =
                    FirstDifference(Scaled(p, f, width, height), Converted(p, f, width, height), width, height);
                ASSERT_EQ(diff, "") << av_get_pix_fmt_name(f) << " " << width << "x" << height;
            }
        }
    }
}

TEST(YuvRgb, EqualsTheScalerOnX86_64OnWholePictures) {
    if (!platform::kX86_64) GTEST_SKIP() << "the reference bytes are x86-64's";
    struct Size {
        int width, height;
    };
    std::mt19937 random(5);
    for (AVPixelFormat f : kFormats)
        for (Size s : {Size{160, 120}, Size{176, 144}, Size{299, 224}, Size{145, 108}, Size{42, 32}, Size{1, 2}}) {
            const Planes p = RandomPlanes(f, s.width, s.height, &random);
            const std::string diff =
                FirstDifference(Scaled(p, f, s.width, s.height), Converted(p, f, s.width, s.height), s.width, s.height);
            EXPECT_EQ(diff, "") << av_get_pix_fmt_name(f) << " " << s.width << "x" << s.height;
        }
}

TEST(YuvRgb, EqualsTheScalerOnX86_64ForEverySampleTriple) {
    if (!platform::kX86_64) GTEST_SKIP() << "the reference bytes are x86-64's";
    // 4:2:0 at 4096x4096: each 2x2 block shares one (U, V), and the 64 blocks of every pair
    // carry the 256 luma values, so every triple of samples is converted once.
    constexpr int kSide = 4096;
    for (AVPixelFormat f : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P}) {
        Planes p;
        p.linesize[0] = kSide;
        p.linesize[1] = p.linesize[2] = kSide / 2;
        p.plane[0].resize(static_cast<size_t>(kSide) * kSide);
        p.plane[1].resize(static_cast<size_t>(kSide / 2) * (kSide / 2));
        p.plane[2].resize(p.plane[1].size());
        for (int by = 0; by < kSide / 2; ++by)
            for (int bx = 0; bx < kSide / 2; ++bx) {
                // Bits 14 to 21 of the block number give U, bits 6 to 13 V, and the low six bits
                // choose four neighbouring luma values. Block 16449 has U = 1, V = 257 cut to 1,
                // and luma 4 to 7.
                const int block = by * (kSide / 2) + bx;  // 2^22 blocks: (U, V) pair and a quarter of Y
                p.plane[1][block] = static_cast<uint8_t>(block >> 14);
                p.plane[2][block] = static_cast<uint8_t>(block >> 6);
                for (int i = 0; i < 4; ++i)
                    p.plane[0][(2 * by + i / 2) * kSide + 2 * bx + i % 2] = static_cast<uint8_t>(4 * (block & 63) + i);
            }
        // Taken after the planes have their final size, because a resize could move the buffers.
        for (int i = 0; i < 3; ++i) p.data[i] = p.plane[i].data();
        EXPECT_EQ(FirstDifference(Scaled(p, f, kSide, kSide), Converted(p, f, kSide, kSide), kSide, kSide), "")
            << av_get_pix_fmt_name(f);
    }
}
