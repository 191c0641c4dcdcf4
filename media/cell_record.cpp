#include "media/cell_record.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace media {

namespace {

constexpr int kGrid = 4;
// A margin pixel that barely moved and sits at the border's level is border, not picture.
constexpr int kStaticDifference = 10;
constexpr int kStaticLevelDistance = 2;

// A run of sampled pixel columns `step` apart that share their cell column, and whether they
// also belong to the next one (a gap).
struct Run {
    int x;
    int n;
    int c;
    bool shared;
};

struct Sums {
    int64_t rgb[kGrid][3] = {};
    void Clear() { *this = Sums(); }
    void Add(const Sums& o) {
        for (int c = 0; c < kGrid; ++c)
            for (int ch = 0; ch < 3; ++ch) rgb[c][ch] += o.rgb[c][ch];
    }
    // Integer sums: a run's total added once equals its pixels added one by one.
    void AddRun(const Run& run, const int64_t rgb_sum[3]) {
        for (int ch = 0; ch < 3; ++ch) {
            rgb[run.c][ch] += rgb_sum[ch];
            if (run.shared) rgb[run.c + 1][ch] += rgb_sum[ch];
        }
    }
};

inline const uint8_t* Pixel(RgbView pic, int x, int y) {
    return pic.data + static_cast<std::ptrdiff_t>(y) * pic.stride + 3 * x;
}

// Whether every byte is at most `mask` (a power of two less one).
bool AllBytesWithin(const uint8_t* p, size_t n, uint8_t mask) {
    const uint64_t high = ~uint64_t{0} / 0xFF * static_cast<uint8_t>(~mask);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & high) return false;
    }
    for (; i < n; ++i)
        if (p[i] & static_cast<uint8_t>(~mask)) return false;
    return true;
}

// Largest power of two less one that is at most `limit` (0 below 1).
uint8_t MaskAtMost(int limit) {
    uint8_t mask = 0;
    while (mask < 127 && 2 * mask + 1 <= limit) mask = static_cast<uint8_t>(2 * mask + 1);
    return mask;
}

// A margin row: static border pixels are counted in `skips`, the others summed.
void AddMarginRow(RgbView cur, RgbView prev, int y, int level, const std::vector<Run>& runs, int step, Sums& sums,
                  int skips[kGrid]) {
    const std::ptrdiff_t advance = 3 * static_cast<std::ptrdiff_t>(step);
    // A run of equal, dark pixels in both pictures is all static border when the border's level
    // is that dark: no pixel moved and every pixel's brightness is within the level's distance.
    const bool dark_level = level - kStaticLevelDistance <= 0;
    const uint8_t dark_mask = MaskAtMost(level + kStaticLevelDistance);
    for (const Run& run : runs) {
        const uint8_t* a = Pixel(cur, run.x, y);
        const uint8_t* b = Pixel(prev, run.x, y);
        if (step == 1 && dark_level) {
            const size_t bytes = 3 * static_cast<size_t>(run.n);
            if (std::memcmp(a, b, bytes) == 0 && AllBytesWithin(a, bytes, dark_mask)) {
                skips[run.c] += run.n;
                if (run.shared) skips[run.c + 1] += run.n;
                continue;
            }
        }
        int64_t sum[3] = {};
        int skipped = 0;
        for (int i = 0; i < run.n; ++i, a += advance, b += advance) {
            const int moved = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
            const int bright = std::max({a[0], a[1], a[2]});
            if (moved < kStaticDifference && std::abs(bright - level) <= kStaticLevelDistance) {
                ++skipped;
            } else {
                sum[0] += a[0];
                sum[1] += a[1];
                sum[2] += a[2];
            }
        }
        skips[run.c] += skipped;
        if (run.shared) skips[run.c + 1] += skipped;
        sums.AddRun(run, sum);
    }
}

void AddRow(RgbView cur, int y, const std::vector<Run>& runs, int step, Sums& sums) {
    const std::ptrdiff_t advance = 3 * static_cast<std::ptrdiff_t>(step);
    for (const Run& run : runs) {
        const uint8_t* a = Pixel(cur, run.x, y);
        int64_t sum[3] = {};
        for (int i = 0; i < run.n; ++i, a += advance) {
            sum[0] += a[0];
            sum[1] += a[1];
            sum[2] += a[2];
        }
        sums.AddRun(run, sum);
    }
}

void EmitRow(CellRecord& rec, int r, const Sums& sums, const int count[kGrid], int rows, const int skips[kGrid]) {
    for (int c = 0; c < kGrid; ++c) {
        const int64_t pixels = static_cast<int64_t>(count[c]) * rows - skips[c];
        for (int ch = 0; ch < 3; ++ch) {
            double value = 0;
            if (pixels > 0) value = static_cast<double>(sums.rgb[c][ch]) / 255 / static_cast<double>(pixels);
            rec.v[3 * (kGrid * r + c) + ch] = static_cast<float>(value);
        }
    }
}

}  // namespace

CellRecord BuildCellRecord(RgbView current, RgbView previous, const BorderStats& B) {
    CellRecord rec;
    const int w = B.width;
    const int h = B.height;
    const int d = h - B.top - B.bottom;
    const int e = w - B.left - B.right;
    if (d <= 0 || e <= 0 || B.top < 0 || B.bottom < 0 || B.left < 0 || B.right < 0) return rec;

    // Geometry: four cells of 1/5.25 of the used length per line, quarter-cell gaps around them;
    // content wider than 4:3 is narrowed halfway toward 4:3.
    const float cellH = d / 5.25;
    const float gapH = 0.25 * cellH;
    const int ew = std::min(e, (e + (4 * d) / 3) / 2);
    const int x0 = B.left + (e - ew + 1) / 2;
    const float cellW = ew / 5.25;
    const float gapW = 0.25 * cellW;
    const int step = std::max(1, static_cast<int>(ew / 200.0 + 0.5));

    // Column membership: a gap belongs to the cell columns on both sides of it.
    std::vector<Run> runs;
    int count[kGrid] = {};
    {
        int c = 0;
        float end = x0 + gapW + cellW;
        float next = end + gapW;
        bool shared = false;
        for (int x = x0; x < x0 + ew; x += step) {
            if (x >= next) {
                ++c;
                shared = false;
                end = next + cellW;
                next = end + gapW;
                if (c == kGrid) break;
            }
            if (!shared && x >= end && c < kGrid - 1) shared = true;
            if (runs.empty() || runs.back().c != c || runs.back().shared != shared) runs.push_back({x, 0, c, shared});
            ++runs.back().n;
            ++count[c];
            if (shared) ++count[c + 1];
        }
    }

    int rowcount[kGrid] = {};
    int top_skips[kGrid] = {};
    int bottom_skips[kGrid] = {};
    Sums A, Bs, C;

    const int y0 = static_cast<int>(B.top + gapH);
    const int yb = static_cast<int>(B.bottom + gapH);
    for (int y = 0; y < y0 && y < h; y += step) {
        AddMarginRow(current, previous, y, B.topLevel, runs, step, A, top_skips);
        ++rowcount[0];
    }
    for (int r = 0; r < yb && r < h; r += step) {
        AddMarginRow(current, previous, h - 1 - r, B.bottomLevel, runs, step, C, bottom_skips);
        ++rowcount[kGrid - 1];
    }

    // Middle rows, walked like the columns; a shared gap is summed apart (Bs) and then carried
    // into both rows.
    int r = 0;
    float rowEnd = (B.top + gapH) + cellH;
    float next = rowEnd + gapH;
    bool shared = false;
    int skips[kGrid];
    std::copy(top_skips, top_skips + kGrid, skips);
    for (int y = std::max(0, y0); y < h - yb && y < h; y += step) {
        if (y >= next) {
            if (r == kGrid - 1) break;
            Sums row = A;
            row.Add(Bs);
            EmitRow(rec, r, row, count, rowcount[r], skips);
            A = Bs;
            Bs.Clear();
            std::fill(skips, skips + kGrid, 0);
            ++r;
            rowEnd = next + cellH;
            next = rowEnd + gapH;
            shared = false;
        } else if (!shared && y >= rowEnd && r < kGrid - 1) {
            A.Add(Bs);
            Bs.Clear();
            shared = true;
        }
        AddRow(current, y, runs, step, Bs);
        ++rowcount[r];
        if (shared) ++rowcount[r + 1];
    }
    Sums last = A;
    last.Add(Bs);
    last.Add(C);
    EmitRow(rec, kGrid - 1, last, count, rowcount[kGrid - 1], bottom_skips);
    return rec;
}

}  // namespace media
