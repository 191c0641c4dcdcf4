#include "media/sample_convert.h"

#include <cstring>

namespace media {

namespace {

constexpr float kScale = 32768.0f;
constexpr float kInt32Limit = 2147483648.0f;

// Adding and taking away 1.5 * 2^23 rounds a float of magnitude below 2^22 to an integer, to the
// nearest and ties to even, in the default rounding mode, which every caller runs in.
constexpr float kRounder = 12582912.0f;

}  // namespace

AVSampleFormat ResamplerOutputFormat(AVSampleFormat in) {
    const int bytes = av_get_bytes_per_sample(in);
    return bytes > 2 && bytes <= 4 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
}

void ConvertFloatToInt16(const float* in, size_t count, int16_t* out) {
    // Four samples at a time, each lane through the same operations as the loop below, so the
    // bytes are the same; only faster.
    using Floats = float __attribute__((vector_size(16)));
    using Ints = int32_t __attribute__((vector_size(16)));
    constexpr Floats kZero = {0, 0, 0, 0};
    constexpr Floats kLow = {INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN};
    constexpr Floats kHigh = {INT16_MAX, INT16_MAX, INT16_MAX, INT16_MAX};
    constexpr Ints kIndefinite = {INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN};
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Floats v;
        std::memcpy(&v, in + i, sizeof v);
        v *= kScale;
        const Ints fits = (v >= -kInt32Limit) & (v < kInt32Limit);
        v = fits ? v : kZero;  // what does not fit is replaced below; nothing out of range converts
        v = v < kLow ? kLow : v;
        v = v > kHigh ? kHigh : v;
        const Ints n = fits ? __builtin_convertvector((v + kRounder) - kRounder, Ints) : kIndefinite;
        for (int k = 0; k < 4; ++k) out[i + static_cast<size_t>(k)] = static_cast<int16_t>(n[k]);
    }
    for (; i < count; ++i) {
        const float v = in[i] * kScale;
        if (!(v >= -kInt32Limit && v < kInt32Limit)) {
            // The vector conversion to 32 bits gives INT32_MIN for these, saturated to 16 bits.
            out[i] = INT16_MIN;
            continue;
        }
        // Saturating first gives the same 16 bits: the bounds are integers.
        const float c = v < INT16_MIN ? INT16_MIN : (v > INT16_MAX ? INT16_MAX : v);
        out[i] = static_cast<int16_t>((c + kRounder) - kRounder);
    }
}

}  // namespace media
