// Dark borders of sampled video pictures: measured per pair of pictures, then consolidated.
#ifndef OSTREL_MEDIA_BORDERS_H
#define OSTREL_MEDIA_BORDERS_H

#include <cstdint>

namespace media {

// A 24-bit RGB picture in memory (R, G, B bytes per pixel), rows `stride` bytes apart.
struct RgbView {
    const uint8_t* data = nullptr;
    int stride = 0;
};

// Ten 32-bit values in this order; the picture size, the border sizes in pixels and their grey
// levels.
struct BorderStats {
    int32_t width = 0;
    int32_t height = 0;
    int32_t top = 0;
    int32_t bottom = 0;
    int32_t left = 0;
    int32_t right = 0;
    int32_t topLevel = 0;
    int32_t bottomLevel = 0;
    int32_t leftLevel = 0;
    int32_t rightLevel = 0;
};

constexpr int kHistogramBins = 256;

// Each bin becomes the weighted sum of its neighbours within 5 bins (100 % down to 90 %).
void SmoothHistogram(const int32_t hist[kHistogramBins], int32_t smoothed[kHistogramBins]);

// Borders of the pair (current, previous), both w x h with the same stride. Sets every field.
BorderStats MeasureBorders(RgbView current, RgbView previous, int w, int h);

// The lower median (the ((n + 1) / 2)-th smallest value); 0 for n = 0.
int MedianOf(const int32_t* values, int n);

// The median lowered until at least 90 % of the values are at or above it.
int LowerPercentile(const int32_t* values, int n);

// Per-pair measurements collected by the sampler, one array per field.
struct BorderSeries {
    const int32_t* top;
    const int32_t* bottom;
    const int32_t* left;
    const int32_t* right;
    const int32_t* topLevel;
    const int32_t* bottomLevel;
    const int32_t* leftLevel;
    const int32_t* rightLevel;
    int n;
};

// One set of borders for a w x h sampled range.
BorderStats ConsolidateBorders(const BorderSeries& series, int w, int h);

}  // namespace media

#endif
