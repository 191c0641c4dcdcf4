// The resampler's last step, float to 16-bit samples, done in the project's own code: FFmpeg
// rounds there on x86-64 and truncates on aarch64.
#ifndef OSTREL_MEDIA_SAMPLE_CONVERT_H
#define OSTREL_MEDIA_SAMPLE_CONVERT_H

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace media {

// The interleaved format the resampler should hand out for input of sample format `in`: float
// when it works in single precision (input wider than 16 bits and at most 32), so that the step
// to 16 bits is ConvertFloatToInt16; 16-bit otherwise, where FFmpeg's result is the same everywhere.
AVSampleFormat ResamplerOutputFormat(AVSampleFormat in);

// `count` float samples to 16 bits as x86-64's vector code does: times 32768, rounded to the
// nearest integer (ties to even), saturated; NaN and values beyond the 32-bit range give -32768.
void ConvertFloatToInt16(const float* in, size_t count, int16_t* out);

}  // namespace media

#endif
