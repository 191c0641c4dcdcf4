/*
 * Checks the step that turns the resampler's float output into 16-bit samples. Signal makes seeded
 * input and Resampler sets up libswresample contexts; the last test feeds two of them the same
 * pieces, one writing 16-bit samples itself, the other writing floats that ConvertFloatToInt16
 * then converts, and the two must agree sample for sample. Both contexts carry state between
 * pieces, so they have to receive them in the same order. The earlier tests pin the choice of
 * output format and the rounding of single values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "media/sample_convert.h"
#include "platform/processor.h"

namespace {

struct SwrFree {
    // swr_free takes the address of a pointer so that it can null it; here that is only the
    // by-value copy, and unique_ptr forgets its own pointer.
    void operator()(SwrContext* s) const { swr_free(&s); }
};

// A resampler as the sound print makes it, to interleaved stereo 16 kHz in `out`.
// The float one keeps downmixes within full scale as the 16-bit one does by default.
std::unique_ptr<SwrContext, SwrFree> Resampler(int channels, AVSampleFormat in, int rate, AVSampleFormat out) {
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    AVChannelLayout in_layout;
    av_channel_layout_default(&in_layout, channels);
    SwrContext* raw = nullptr;
    EXPECT_GE(swr_alloc_set_opts2(&raw, &stereo, out, 16000, &in_layout, in, rate, 0, nullptr), 0);
    // Ownership is taken first, so the context is freed however the function is left. The options
    // below must all be set before swr_init, which builds the filter from them.
    std::unique_ptr<SwrContext, SwrFree> swr(raw);
    av_opt_set_int(raw, "filter_size", 16, 0);
    av_opt_set_int(raw, "phase_shift", 10, 0);
    av_opt_set_int(raw, "linear_interp", 0, 0);
    av_opt_set_int(raw, "exact_rational", 0, 0);
    av_opt_set_double(raw, "cutoff", 0.8, 0);
    if (out == AV_SAMPLE_FMT_FLT) av_opt_set_double(raw, "rematrix_maxval", 1.0, 0);
    EXPECT_GE(swr_init(raw), 0);
    return swr;
}

struct Input {
    const char* name;
    int channels;
    AVSampleFormat format;
    int rate;
    double gain;  // above 1 the resampled sound clips
};

// Noise and tones of `frames` frames in `in`'s layout, planar or interleaved.
std::vector<std::vector<uint8_t>> Signal(const Input& in, int frames, std::mt19937* random) {
    const int channels = in.channels;
    const bool planar = av_sample_fmt_is_planar(in.format);
    const int bytes = av_get_bytes_per_sample(in.format);
    // Planar sound gets one buffer per channel, interleaved sound a single one for all. 1152
    // stereo frames of 4 bytes need two buffers of 4608 bytes or one of 9216.
    std::vector<std::vector<uint8_t>> planes(
        planar ? channels : 1, std::vector<uint8_t>(static_cast<size_t>(frames) * bytes * (planar ? 1 : channels)));
    std::uniform_real_distribution<double> noise(-0.3, 0.3);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            // At gain 1 the value stays within 0.6 + 0.3 = 0.9 of zero. At gain 6 it can reach
            // 5.4, which the float branch stores as it is.
            const double v = in.gain * (0.6 * std::sin(i * 0.01 * (c + 1)) + noise(*random));
            uint8_t* at = planar ? planes[c].data() + static_cast<size_t>(i) * bytes
                                 : planes[0].data() + (static_cast<size_t>(i) * channels + c) * bytes;
            // Comparing the packed form lets FLT and FLTP share this branch. Everything else is
            // written as a 32-bit integer, so the other formats an Input may name are S32 and
            // S32P.
            if (av_get_packed_sample_fmt(in.format) == AV_SAMPLE_FMT_FLT) {
                const float f = static_cast<float>(v);
                std::memcpy(at, &f, 4);
            } else {
                const double clipped = v > 1 ? 1 : (v < -1 ? -1 : v);
                // The clipping has to come first, because casting a double outside the int32_t
                // range is undefined.
                const int32_t s = static_cast<int32_t>(clipped * 2147483647.0);
                std::memcpy(at, &s, 4);
            }
        }
    return planes;
}

}  // namespace

TEST(SampleConvert, FloatOnlyWhereTheResamplerWorksInFloat) {
    EXPECT_EQ(media::ResamplerOutputFormat(AV_SAMPLE_FMT_FLTP), AV_SAMPLE_FMT_FLT);
    EXPECT_EQ(media::ResamplerOutputFormat(AV_SAMPLE_FMT_FLT), AV_SAMPLE_FMT_FLT);
    EXPECT_EQ(media::ResamplerOutputFormat(AV_SAMPLE_FMT_S32P), AV_SAMPLE_FMT_FLT);
    EXPECT_EQ(media::ResamplerOutputFormat(AV_SAMPLE_FMT_S16P), AV_SAMPLE_FMT_S16);
    EXPECT_EQ(media::ResamplerOutputFormat(AV_SAMPLE_FMT_U8), AV_SAMPLE_FMT_S16);
    // In double precision a detour through float would round twice.
    EXPECT_EQ(media::ResamplerOutputFormat(AV_SAMPLE_FMT_DBLP), AV_SAMPLE_FMT_S16);
    EXPECT_EQ(media::ResamplerOutputFormat(AV_SAMPLE_FMT_S64), AV_SAMPLE_FMT_S16);
}

TEST(SampleConvert, RoundsToNearestEvenAndSaturates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float in;
        int16_t want;
    };
    const Case cases[] = {
        {0.0f, 0},           {0.5f / 32768, 0},  // ties go to the even neighbour
        {1.5f / 32768, 2},   {2.5f / 32768, 2},    {-1.5f / 32768, -2},
        {0.49f / 32768, 0},  {-0.51f / 32768, -1},  // not towards zero
        {1.0f, 32767},       {-1.0f, -32768},      {1.5f, 32767},
        {-3.0f, -32768},     {65535.0f, 32767},  // 2^31 - 2^15 still fits 32 bits
        {65536.0f, -32768},                      // 2^31 does not: the indefinite value
        {-65536.0f, -32768}, {-70000.0f, -32768},  {inf, -32768},
        {-inf, -32768},      {nan, -32768},
    };
    for (const Case& c : cases) {
        // Starts at 1, which no case wants, so a sample that is never written fails.
        int16_t out = 1;
        media::ConvertFloatToInt16(&c.in, 1, &out);
        EXPECT_EQ(out, c.want) << c.in;
    }
    // The same cases at every place of longer runs, where several samples are converted at once.
    for (size_t length : {4u, 7u, 19u}) {
        for (size_t at = 0; at < length; ++at) {
            for (const Case& c : cases) {
                // The neighbours become 0.25 * 32768 = 8192, so a special value that spills into
                // another sample shows up. Lengths 7 and 19 leave a remainder in groups of four or
                // eight.
                std::vector<float> in(length, 0.25f);
                in[at] = c.in;
                std::vector<int16_t> out(length, 1);
                media::ConvertFloatToInt16(in.data(), length, out.data());
                for (size_t i = 0; i < length; ++i)
                    EXPECT_EQ(out[i], i == at ? c.want : 8192) << c.in << " at " << at << " of " << length;
            }
        }
    }
}

// FFmpeg's own x86-64 result is the reference; on aarch64 it truncates, which is why the step is ours.
TEST(SampleConvert, EqualsTheResamplersInt16OnX86_64) {
    if (!platform::kX86_64) GTEST_SKIP() << "the reference bytes are x86-64's";
    const Input inputs[] = {
        {"fltp stereo 44100", 2, AV_SAMPLE_FMT_FLTP, 44100, 1},
        {"fltp stereo 48000 loud", 2, AV_SAMPLE_FMT_FLTP, 48000, 6},
        {"flt mono 22050", 1, AV_SAMPLE_FMT_FLT, 22050, 1},
        {"flt stereo 16000 (no resampling)", 2, AV_SAMPLE_FMT_FLT, 16000, 1},
        {"fltp 5.1 48000 (downmix)", 6, AV_SAMPLE_FMT_FLTP, 48000, 1},
        {"s32p stereo 96000", 2, AV_SAMPLE_FMT_S32P, 96000, 1},
        {"s32 5.1 44100 loud", 6, AV_SAMPLE_FMT_S32, 44100, 4},
        {"fltp mono 8000 (upsampling)", 1, AV_SAMPLE_FMT_FLTP, 8000, 1},
    };
    std::mt19937 random(28);
    for (const Input& in : inputs) {
        ASSERT_EQ(media::ResamplerOutputFormat(in.format), AV_SAMPLE_FMT_FLT) << in.name;
        // Both contexts live through all pieces of an input, since a resampler holds samples back
        // between calls.
        auto theirs = Resampler(in.channels, in.format, in.rate, AV_SAMPLE_FMT_S16);
        auto ours = Resampler(in.channels, in.format, in.rate, AV_SAMPLE_FMT_FLT);
        ASSERT_TRUE(theirs && ours) << in.name;
        // Pieces of several lengths, as decoders hand them over, and a call without input.
        for (int frames : {1152, 1024, 37, 4096, 1, 2048, 0}) {
            const auto planes = Signal(in, frames, &random);
            std::vector<const uint8_t*> data;
            for (const auto& p : planes) data.push_back(p.data());
            // Room in frames for the largest output: 4096 frames at 8000 Hz become about 8192 at
            // 16000 Hz.
            constexpr int kRoom = 16384;
            std::vector<int16_t> want(2 * kRoom);
            std::vector<float> resampled(2 * kRoom);
            uint8_t* want_out = reinterpret_cast<uint8_t*>(want.data());
            uint8_t* float_out = reinterpret_cast<uint8_t*>(resampled.data());
            // The piece of 0 frames passes a null input, which makes swr_convert flush the samples
            // it still holds. It comes last in the list because flushing ends the stream.
            const int n = swr_convert(theirs.get(), &want_out, kRoom, frames ? data.data() : nullptr, frames);
            const int m = swr_convert(ours.get(), &float_out, kRoom, frames ? data.data() : nullptr, frames);
            // The counts must agree before the samples are compared, as `want` is cut to the
            // length of `got` below.
            ASSERT_EQ(n, m) << in.name;
            std::vector<int16_t> got(2 * static_cast<size_t>(std::max(m, 0)));
            media::ConvertFloatToInt16(resampled.data(), got.size(), got.data());
            want.resize(got.size());
            ASSERT_EQ(want, got) << in.name << ", " << frames << " frames";
        }
    }
}
