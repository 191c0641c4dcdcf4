/*
 * Finds the dark bars along the edges of a pair of pictures and condenses many such measurements
 * into one. MeasureBorders hands the lines of each edge to ScanEdge, which judges them by smoothed
 * grey histograms. Top and bottom come first, because the columns for left and right run only
 * between them. ConsolidateBorders then takes a low percentile of each size and the median of each
 * level.
 */
#include "media/borders.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace media {

namespace {

// An edge line is dark enough to be border below this grey level.
constexpr int kDarkLevel = 25;

struct Peak {
    int value = 0;
    int bin = 0;
};

// Ties go to the later bin, so an empty histogram peaks at 255.
Peak PeakOf(const int32_t* hist) {
    Peak p;
    for (int i = 0; i < kHistogramBins; ++i) {
        if (hist[i] >= p.value) {
            p.value = hist[i];
            p.bin = i;
        }
    }
    return p;
}

// The rounded mean stays within 0-255, so it can index a histogram directly: 10, 11, 11 gives
// 10.67 and becomes 11.
inline int Grey(const uint8_t* px) { return static_cast<int>((px[0] + px[1] + px[2]) / 3.0 + 0.5); }

inline const uint8_t* Pixel(RgbView pic, int x, int y) {
    return pic.data + static_cast<std::ptrdiff_t>(y) * pic.stride + 3 * x;
}

struct EdgeResult {
    int size = 0;
    int level = 0;
};

// Scans up to `lines` lines inward from one edge. `fill(line, hist)` counts the samples of a line
// of both pictures; `s` is the nominal number of samples per line.
template <typename Fill>
EdgeResult ScanEdge(int lines, int s, Fill fill) {
    EdgeResult r;
    // Guards the division by s below; an edge without samples reports size 0.
    if (s <= 0) return r;
    int32_t acc[kHistogramBins] = {};
    // k is the nominal number of samples in acc once the current line has been added.
    int k = s;
    for (int i = 0; i < lines; ++i) {
        int32_t hist[kHistogramBins] = {};
        fill(i, hist);
        int32_t smoothed[kHistogramBins];
        SmoothHistogram(hist, smoothed);
        const Peak line = PeakOf(smoothed);
        for (int b = 0; b < kHistogramBins; ++b) acc[b] += smoothed[b];
        const Peak total = PeakOf(acc);
        if (line.value >= 0.5 * s && total.value >= 0.6 * k && line.bin < kDarkLevel && total.bin < kDarkLevel) {
            // The accumulated peak divided by the samples per line gives the depth in lines. With
            // s = 400, ten lines wholly at grey 16 add 400 each to bin 16, and 4000 / 400 makes
            // 10.
            r.size = total.value / s;
            r.level = total.bin;
        }
        // Stricter than the test above: a line whose peak lies between 0.5 and 0.6 of s may still
        // extend the border, but it ends the scan.
        if (line.value < 0.6 * s || line.bin >= kDarkLevel) break;
        k += s;
    }
    return r;
}

int CountWithin(const int32_t* values, int n, int centre, int distance) {
    int count = 0;
    for (int i = 0; i < n; ++i)
        if (std::abs(values[i] - centre) <= distance) ++count;
    return count;
}

}  // namespace

void SmoothHistogram(const int32_t hist[kHistogramBins], int32_t smoothed[kHistogramBins]) {
    for (int i = 0; i < kHistogramBins; ++i) {
        int32_t sum = 0;
        const int lo = std::max(0, i - 5);
        const int hi = std::min(kHistogramBins - 1, i + 5);
        // The integer division truncates each term: a single sample counts 1 in its own bin and 98
        // / 100 = 0 in the next one.
        for (int j = lo; j <= hi; ++j) sum += (100 - 2 * std::abs(j - i)) * hist[j] / 100;
        smoothed[i] = sum;
    }
}

BorderStats MeasureBorders(RgbView current, RgbView previous, int w, int h) {
    BorderStats b;
    b.width = w;
    b.height = h;
    if (w <= 0 || h <= 0) return b;
    // Sampling step for about 200 points across the width: 1920 gives 10. The same step is used
    // down the columns.
    const int u = std::max(1, static_cast<int>(w / 200.0 + 0.5));

    auto row_fill = [&](int y, int32_t* hist) {
        for (int x = 0; x < w; x += u) {
            ++hist[Grey(Pixel(current, x, y))];
            ++hist[Grey(Pixel(previous, x, y))];
        }
    };
    // At two fifths of the height each, the scans from top and bottom never meet.
    const int rows = (2 * h) / 5;
    const int row_samples = (w / u) * 2;
    const EdgeResult top = ScanEdge(rows, row_samples, [&](int i, int32_t* hist) { row_fill(i, hist); });
    b.top = top.size;
    b.topLevel = top.level;
    const EdgeResult bottom = ScanEdge(rows, row_samples, [&](int i, int32_t* hist) { row_fill(h - 1 - i, hist); });
    b.bottom = bottom.size;
    b.bottomLevel = bottom.level;

    auto column_fill = [&](int x, int32_t* hist) {
        for (int y = b.top; y < h - b.bottom; y += u) {
            ++hist[Grey(Pixel(current, x, y))];
            ++hist[Grey(Pixel(previous, x, y))];
        }
    };
    const int columns = w / 3;
    const int column_samples = ((h - b.bottom - b.top) / u) * 2;
    const EdgeResult left = ScanEdge(columns, column_samples, [&](int j, int32_t* hist) { column_fill(j, hist); });
    b.left = left.size;
    b.leftLevel = left.level;
    const EdgeResult right =
        ScanEdge(columns, column_samples, [&](int j, int32_t* hist) { column_fill(w - 1 - j, hist); });
    b.right = right.size;
    b.rightLevel = right.level;
    return b;
}

// Searches by value instead of sorting, since the input is const. For 3, 9, 4, 7 the rank is 2 and
// the first guess 6; two values lie on each side, so the loop ends and below, 4, is returned.
int MedianOf(const int32_t* values, int n) {
    if (n <= 0) return 0;
    int min = values[0];
    int max = values[0];
    for (int i = 1; i < n; ++i) {
        min = std::min(min, values[i]);
        max = std::max(max, values[i]);
    }
    const int half = (n + 1) / 2;
    int guess, less, greater, equal, below, above;
    for (;;) {
        guess = static_cast<int>((static_cast<int64_t>(min) + max) / 2);
        less = greater = equal = 0;
        below = min;
        above = max;
        for (int i = 0; i < n; ++i) {
            const int v = values[i];
            if (v < guess) {
                ++less;
                if (v > below) below = v;
            } else if (v > guess) {
                ++greater;
                if (v < above) above = v;
            } else {
                ++equal;
            }
        }
        if (less <= half && greater <= half) break;
        // Narrowing to a value that occurs, not to the guess, shrinks the range on every pass.
        if (less > greater)
            max = below;
        else
            min = above;
    }
    if (less >= half) return below;
    if (less + equal >= half) return guess;
    return above;
}

// With eight values of 10 and two of 0, the median 10 is reached by only 8 of 10, so m steps down
// to 0.
int LowerPercentile(const int32_t* values, int n) {
    int m = MedianOf(values, n);
    while (m > 0) {
        int at_or_above = 0;
        for (int i = 0; i < n; ++i)
            if (values[i] >= m) ++at_or_above;
        if (at_or_above >= 0.9 * n) break;
        --m;
    }
    return m;
}

BorderStats ConsolidateBorders(const BorderSeries& s, int w, int h) {
    BorderStats b;
    b.width = w;
    b.height = h;
    // With n = 0 each value below is 0 and each check compares 0 < 0, leaving a picture without
    // borders.
    const int n = std::max(0, s.n);
    b.left = LowerPercentile(s.left, n);
    b.right = LowerPercentile(s.right, n);
    b.top = LowerPercentile(s.top, n);
    b.bottom = LowerPercentile(s.bottom, n);
    b.topLevel = MedianOf(s.topLevel, n);
    b.bottomLevel = MedianOf(s.bottomLevel, n);
    b.leftLevel = MedianOf(s.leftLevel, n);
    b.rightLevel = MedianOf(s.rightLevel, n);
    // An edge whose level wanders between pairs is picture content, not a border.
    if (CountWithin(s.topLevel, n, b.topLevel, 1) < 0.4 * n) b.top = 0;
    if (CountWithin(s.bottomLevel, n, b.bottomLevel, 1) < 0.4 * n) b.bottom = 0;
    if (CountWithin(s.leftLevel, n, b.leftLevel, 1) < 0.4 * n) b.left = 0;
    if (CountWithin(s.rightLevel, n, b.rightLevel, 1) < 0.4 * n) b.right = 0;
    // With w = 1000, sides of 100 and 140 differ by more than 30 and both become 120. A side
    // zeroed just above takes part too: 0 and 100 become 50 each.
    if (std::abs(b.left - b.right) > 0.03 * w) b.left = b.right = (b.left + b.right + 1) / 2;
    return b;
}

}  // namespace media
