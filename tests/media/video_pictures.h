// Synthetic RGB pictures for the border and cell tests.
#ifndef OSTREL_TESTS_MEDIA_VIDEO_PICTURES_H
#define OSTREL_TESTS_MEDIA_VIDEO_PICTURES_H

#include <cstdint>
#include <vector>

#include "media/borders.h"

namespace testpic {

struct Picture {
    int w, h, stride;
    std::vector<uint8_t> data;

    // Rows padded beyond 3 * w, as the sampler's are.
    Picture(int width, int height, uint8_t r = 0, uint8_t g = 0, uint8_t b = 0)
        : w(width), h(height), stride(3 * width + 13), data(static_cast<size_t>(stride) * height, 0xEE) {
        Fill(0, 0, w, h, r, g, b);
    }
    void Fill(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                uint8_t* p = &data[static_cast<size_t>(y) * stride + 3 * x];
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
    }
    media::RgbView view() const { return {data.data(), stride}; }
};

}  // namespace testpic

#endif
