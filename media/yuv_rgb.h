// The colour conversion of pictures that keep their size, done in the project's own code so that
// every processor family computes the bytes that x86-64's vector code computes.
#ifndef OSTREL_MEDIA_YUV_RGB_H
#define OSTREL_MEDIA_YUV_RGB_H

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace media {

// True when a `format` picture of width x height, kept at its size, takes the 8-bit planar YUV
// to RGB24 shortcut whose result FFmpeg's scaler computes differently on each processor family
// (4:2:0 and 4:2:2, limited or full range, even height). Those pictures go through
// ConvertToRgb24; every other one through the scaler.
bool ConvertsToRgb24(AVPixelFormat format, int width, int height);

// Converts the planes `data` / `linesize` of such a picture into RGB24 rows of `stride` bytes at
// `rgb`, with x86-64's fixed-point arithmetic (three fractional bits, high halves of 16-bit
// products, saturation to 0..255). Columns that x86-64's 16-pixel loop leaves unwritten at rows
// of `stride` bytes are set to 0, as they stay in a zeroed picture there.
void ConvertToRgb24(const uint8_t* const data[], const int linesize[], AVPixelFormat format, int width, int height,
                    uint8_t* rgb, int stride);

}  // namespace media

#endif
