#include "media/borders.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace media {

namespace {

// An edge line is dark enough to be border below this grey level.
constexpr int kDarkLevel = 25;

// Ties go to the later bin, so an empty histogram peaks at 255.
struct Peak {
    int value = 0;
    int bin = kHistogramBins - 1;
};

// Grey level of each R + G + B sum: the rounding of sum / 3, computed as the per-pixel formula does.
struct GreyTable {
    uint8_t level[3 * 255 + 1];
    constexpr GreyTable() : level{} {
        for (int sum = 0; sum <= 3 * 255; ++sum) level[sum] = static_cast<uint8_t>(static_cast<int>(sum / 3.0 + 0.5));
    }
};
constexpr GreyTable kGrey;

inline int Grey(const uint8_t* px) { return kGrey.level[px[0] + px[1] + px[2]]; }

bool AllZero(const uint8_t* p, size_t n) {
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        any |= word;
    }
    for (; i < n; ++i) any |= p[i];
    return any == 0;
}

inline const uint8_t* Pixel(RgbView pic, int x, int y) {
    return pic.data + static_cast<std::ptrdiff_t>(y) * pic.stride + 3 * x;
}

// One line's counts; bins outside [lo, hi] are zero.
struct LineCounts {
    int32_t bins[kHistogramBins] = {};
    int lo = kHistogramBins;
    int hi = -1;

    void Add(int level, int32_t count = 1) {
        bins[level] += count;
        lo = std::min(lo, level);
        hi = std::max(hi, level);
    }
    void Clear() {
        if (hi >= lo) std::fill(bins + lo, bins + hi + 1, 0);
        lo = kHistogramBins;
        hi = -1;
    }
};

constexpr int kSmoothReach = 5;

// The smoothing of a histogram that is zero outside [lo, hi]: writes smoothed[] on
// [max(0, lo - 5), min(255, hi + 5)], the only bins that can be non-zero. Every term is truncated
// on its own, as in the full sum; zero bins add zero terms, so only the non-zero ones are spread.
void SmoothRange(const int32_t* hist, int lo, int hi, int32_t* smoothed) {
    const int out_lo = std::max(0, lo - kSmoothReach);
    const int out_hi = std::min(kHistogramBins - 1, hi + kSmoothReach);
    std::fill(smoothed + out_lo, smoothed + out_hi + 1, 0);
    for (int j = lo; j <= hi; ++j) {
        const int32_t h = hist[j];
        if (h == 0) continue;
        int32_t term[kSmoothReach + 1];
        for (int d = 0; d <= kSmoothReach; ++d) term[d] = (100 - 2 * d) * h / 100;
        const int first = std::max(0, j - kSmoothReach);
        const int last = std::min(kHistogramBins - 1, j + kSmoothReach);
        for (int i = first; i <= last; ++i) smoothed[i] += term[i < j ? j - i : i - j];
    }
}

struct EdgeResult {
    int size = 0;
    int level = 0;
};

// Scans up to `lines` lines inward from one edge. `fill(line, counts)` counts the samples of a
// line of both pictures; `s` is the nominal number of samples per line. Per line: the peak of its
// smoothed histogram, and of the sum of all smoothed histograms so far, kept as it grows (its bins
// only rise, and only where the line's smoothing is non-zero).
template <typename Fill>
EdgeResult ScanEdge(int lines, int s, Fill fill) {
    EdgeResult r;
    if (s <= 0) return r;
    int32_t acc[kHistogramBins] = {};
    Peak total;
    LineCounts counts;
    int32_t smoothed[kHistogramBins];
    int k = s;
    for (int i = 0; i < lines; ++i) {
        counts.Clear();
        fill(i, &counts);
        Peak line;
        if (counts.hi >= counts.lo) {
            SmoothRange(counts.bins, counts.lo, counts.hi, smoothed);
            const int lo = std::max(0, counts.lo - kSmoothReach);
            const int hi = std::min(kHistogramBins - 1, counts.hi + kSmoothReach);
            for (int b = lo; b <= hi; ++b) {
                if (smoothed[b] >= line.value) line = {smoothed[b], b};
                acc[b] += smoothed[b];
                if (acc[b] > total.value || (acc[b] == total.value && b > total.bin)) total = {acc[b], b};
            }
            if (line.value == 0) line.bin = kHistogramBins - 1;
        }
        if (line.value >= 0.5 * s && total.value >= 0.6 * k && line.bin < kDarkLevel && total.bin < kDarkLevel) {
            r.size = total.value / s;
            r.level = total.bin;
        }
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
    int lo = 0;
    while (lo < kHistogramBins && hist[lo] == 0) ++lo;
    int hi = kHistogramBins - 1;
    while (hi > lo && hist[hi] == 0) --hi;
    std::fill(smoothed, smoothed + kHistogramBins, 0);
    if (lo < kHistogramBins) SmoothRange(hist, lo, hi, smoothed);
}

BorderStats MeasureBorders(RgbView current, RgbView previous, int w, int h) {
    BorderStats b;
    b.width = w;
    b.height = h;
    if (w <= 0 || h <= 0) return b;
    const int u = std::max(1, static_cast<int>(w / 200.0 + 0.5));

    auto row_fill = [&](int y, LineCounts* counts) {
        const uint8_t* a = Pixel(current, 0, y);
        const uint8_t* p = Pixel(previous, 0, y);
        // Black rows (common in dark recordings): every sample is grey 0.
        if (u == 1 && AllZero(a, 3 * static_cast<size_t>(w)) && AllZero(p, 3 * static_cast<size_t>(w))) {
            counts->Add(0, 2 * w);
            return;
        }
        for (int x = 0; x < w; x += u) {
            counts->Add(Grey(a + 3 * x));
            counts->Add(Grey(p + 3 * x));
        }
    };
    const int rows = (2 * h) / 5;
    const int row_samples = (w / u) * 2;
    const EdgeResult top = ScanEdge(rows, row_samples, [&](int i, LineCounts* c) { row_fill(i, c); });
    b.top = top.size;
    b.topLevel = top.level;
    const EdgeResult bottom = ScanEdge(rows, row_samples, [&](int i, LineCounts* c) { row_fill(h - 1 - i, c); });
    b.bottom = bottom.size;
    b.bottomLevel = bottom.level;

    auto column_fill = [&](int x, LineCounts* counts) {
        for (int y = b.top; y < h - b.bottom; y += u) {
            counts->Add(Grey(Pixel(current, x, y)));
            counts->Add(Grey(Pixel(previous, x, y)));
        }
    };
    const int columns = w / 3;
    const int column_samples = ((h - b.bottom - b.top) / u) * 2;
    const EdgeResult left = ScanEdge(columns, column_samples, [&](int j, LineCounts* c) { column_fill(j, c); });
    b.left = left.size;
    b.leftLevel = left.level;
    const EdgeResult right =
        ScanEdge(columns, column_samples, [&](int j, LineCounts* c) { column_fill(w - 1 - j, c); });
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
