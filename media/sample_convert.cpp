#include "media/sample_convert.h"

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
    for (size_t i = 0; i < count; ++i) {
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
