#include "media/yuv_rgb.h"

#include <array>
#include <cstddef>

namespace media {

namespace {

// The scaler's default conversion matrix (ITU-R BT.601) in 16.16 fixed point: V to red, U to
// blue, U to green, V to green.
constexpr int64_t kVToRed = 104597;
constexpr int64_t kUToBlue = 132201;
constexpr int64_t kUToGreen = 25675;
constexpr int64_t kVToGreen = 53279;
// Pixels converted per step of the vector loop, and the rounding of the row length before it.
constexpr int kLoopPixels = 16;
constexpr int kRowRound = 8;
constexpr int kBytesPerPixel = 3;

// A 16.16 factor as the signed 16-bit multiplier of a high-half product (x * m) >> 16.
int Multiplier(int64_t f) {
    const int64_t r = (f + (1 << 15)) >> 16;
    if (r < -0x7FFF) return -0x8000;
    if (r > 0x7FFF) return 0x7FFF;
    return static_cast<int>(r);
}

// The high half of a signed 16 x 16-bit product: rounds towards minus infinity.
int HighHalf(int a, int b) { return (a * b) >> 16; }

// Per-sample contributions, each a high-half product of the sample with three fractional bits,
// and the saturation to a byte as a table: every sum stays far inside 16 bits, so only that
// last saturation is ever seen.
constexpr int kSumLow = -512;
constexpr int kSumHigh = 767;
struct Tables {
    std::array<int16_t, 256> y{};
    std::array<int16_t, 256> v_red{};
    std::array<int16_t, 256> u_blue{};
    std::array<int16_t, 256> u_green{};
    std::array<int16_t, 256> v_green{};
    std::array<uint8_t, kSumHigh - kSumLow + 1> byte{};
};

Tables MakeTables(bool full_range) {
    int64_t cy = 1 << 16;
    int64_t oy = 0;
    int64_t crv = kVToRed, cbu = kUToBlue, cgu = -kUToGreen, cgv = -kVToGreen;
    if (full_range) {
        crv = crv * 224 / 255;
        cbu = cbu * 224 / 255;
        cgu = cgu * 224 / 255;
        cgv = cgv * 224 / 255;
    } else {
        cy = cy * 255 / 219;
        oy = 16 << 16;
    }
    const int y_mul = Multiplier(cy * (1 << 13));
    const int y_offset = Multiplier(oy * (1 << 3));
    const int chroma_offset = 128 << 3;
    Tables t;
    for (int s = 0; s < 256; ++s) {
        const int c = (s << 3) - chroma_offset;
        t.y[s] = static_cast<int16_t>(HighHalf((s << 3) - y_offset, y_mul));
        t.v_red[s] = static_cast<int16_t>(HighHalf(c, Multiplier(crv * (1 << 13))));
        t.u_blue[s] = static_cast<int16_t>(HighHalf(c, Multiplier(cbu * (1 << 13))));
        t.u_green[s] = static_cast<int16_t>(HighHalf(c, Multiplier(cgu * (1 << 13))));
        t.v_green[s] = static_cast<int16_t>(HighHalf(c, Multiplier(cgv * (1 << 13))));
    }
    for (int v = kSumLow; v <= kSumHigh; ++v)
        t.byte[v - kSumLow] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    return t;
}

const Tables& TablesFor(bool full_range) {
    static const Tables limited = MakeTables(false);
    static const Tables full = MakeTables(true);
    return full_range ? full : limited;
}

int RoundUp(int v, int to) { return (v + to - 1) / to * to; }

}  // namespace

bool ConvertsToRgb24(AVPixelFormat format, int width, int height) {
    if (width <= 0 || height <= 0 || (height & 1) != 0) return false;
    switch (format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVA420P:
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P: return true;
        default: return false;
    }
}

void ConvertToRgb24(const uint8_t* const data[], const int linesize[], AVPixelFormat format, int width, int height,
                    uint8_t* rgb, int stride) {
    const bool full_range = format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P;
    const int chroma_shift = (format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_YUVJ422P) ? 0 : 1;
    const Tables& t = TablesFor(full_range);
    // The vector loop runs over the width rounded up to 8, less 8 when that would pass the row,
    // in steps of 16; what lies beyond is never written.
    int covered = RoundUp(width, kRowRound);
    if (covered * kBytesPerPixel > stride) covered -= kRowRound;
    covered = RoundUp(covered, kLoopPixels);
    const int converted = covered < width ? covered : width;
    for (int row = 0; row < height; ++row) {
        const uint8_t* py = data[0] + static_cast<ptrdiff_t>(row) * linesize[0];
        const uint8_t* pu = data[1] + static_cast<ptrdiff_t>(row >> chroma_shift) * linesize[1];
        const uint8_t* pv = data[2] + static_cast<ptrdiff_t>(row >> chroma_shift) * linesize[2];
        uint8_t* out = rgb + static_cast<ptrdiff_t>(row) * stride;
        const uint8_t* byte = t.byte.data() - kSumLow;
        // Two pixels share a chroma sample.
        int x = 0;
        for (; x + 1 < converted; x += 2) {
            const int u = pu[x >> 1];
            const int v = pv[x >> 1];
            const int red = t.v_red[v], green = t.u_green[u] + t.v_green[v], blue = t.u_blue[u];
            const int y0 = t.y[py[x]];
            const int y1 = t.y[py[x + 1]];
            out[0] = byte[y0 + red];
            out[1] = byte[y0 + green];
            out[2] = byte[y0 + blue];
            out[3] = byte[y1 + red];
            out[4] = byte[y1 + green];
            out[5] = byte[y1 + blue];
            out += 2 * kBytesPerPixel;
        }
        if (x < converted) {
            const int u = pu[x >> 1];
            const int v = pv[x >> 1];
            const int y0 = t.y[py[x]];
            out[0] = byte[y0 + t.v_red[v]];
            out[1] = byte[y0 + t.u_green[u] + t.v_green[v]];
            out[2] = byte[y0 + t.u_blue[u]];
            out += kBytesPerPixel;
        }
        for (int x = converted; x < width; ++x, out += kBytesPerPixel) out[0] = out[1] = out[2] = 0;
    }
}

}  // namespace media
