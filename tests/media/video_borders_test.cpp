/*
 * Pins down how dark borders are found in a pair of pictures and merged over many pairs. Measuring
 * smooths a grey histogram per line, walks inwards from an edge while the lines stay dark, and
 * settles top and bottom before the sides. Fixed cases have results worked out by hand; the
 * reference namespace holds a plain version against which random histograms and pictures are
 * checked. The later tests cover the median and percentile of short lists, then the merging of a
 * series of measurements into one set of borders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "media/borders.h"
#include "tests/media/video_pictures.h"

using media::BorderStats;
using testpic::Picture;

TEST(SmoothHistogram, WeightsFallFromCentreAndTruncateEachTerm) {
    int32_t hist[256] = {};
    hist[100] = 100;
    hist[0] = 7;
    int32_t out[256];
    media::SmoothHistogram(hist, out);
    for (int d = 0; d <= 5; ++d) {
        EXPECT_EQ(out[100 + d], 100 - 2 * d) << d;
        EXPECT_EQ(out[100 - d], 100 - 2 * d) << d;
    }
    EXPECT_EQ(out[94], 0);
    EXPECT_EQ(out[106], 0);
    // 7 * 98 / 100 = 6.86 and 7 * 90 / 100 = 6.3 both truncate to 6; no bins below 0 exist.
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 6);
    EXPECT_EQ(out[5], 6);
    EXPECT_EQ(out[6], 0);
}

TEST(MeasureBorders, PictureWithoutDarkBorderHasNone) {
    Picture a(200, 150, 120, 130, 140), b(200, 150, 121, 131, 141);
    const BorderStats s = media::MeasureBorders(a.view(), b.view(), a.w, a.h);
    EXPECT_EQ(s.width, 200);
    EXPECT_EQ(s.height, 150);
    EXPECT_EQ(s.top, 0);
    EXPECT_EQ(s.bottom, 0);
    EXPECT_EQ(s.left, 0);
    EXPECT_EQ(s.right, 0);
}

TEST(MeasureBorders, AllBlackPairStopsAtTheScanLimits) {
    Picture a(200, 100), b(200, 100);
    const BorderStats s = media::MeasureBorders(a.view(), b.view(), a.w, a.h);
    EXPECT_EQ(s.top, 40);  // (2h) / 5 rows
    EXPECT_EQ(s.bottom, 40);
    EXPECT_EQ(s.left, 66);  // w / 3 columns
    EXPECT_EQ(s.right, 66);
    EXPECT_EQ(s.topLevel, 0);
    EXPECT_EQ(s.rightLevel, 0);
}

TEST(MeasureBorders, LetterboxAndPillarbox) {
    // Bars of grey 10 (top 18, bottom 12 rows) and 20 (left 30, right 8 columns) around content.
    Picture a(200, 150, 200, 60, 60);
    // The content's grey is about 107, and row 18 has only 30 + 8 = 38 dark pixels of 200, too few
    // to extend the top bar. The sides are judged on rows 18-137, so the outer bars' grey 10 does
    // not disturb their level of 20.
    a.Fill(0, 0, 200, 18, 10, 10, 10);
    a.Fill(0, 138, 200, 150, 10, 10, 10);
    a.Fill(0, 18, 30, 138, 20, 20, 20);
    a.Fill(192, 18, 200, 138, 20, 20, 20);
    Picture b = a;
    const BorderStats s = media::MeasureBorders(a.view(), b.view(), a.w, a.h);
    EXPECT_EQ(s.top, 18);
    EXPECT_EQ(s.bottom, 12);
    EXPECT_EQ(s.left, 30);
    EXPECT_EQ(s.right, 8);
    EXPECT_EQ(s.topLevel, 10);
    EXPECT_EQ(s.bottomLevel, 10);
    EXPECT_EQ(s.leftLevel, 20);
    EXPECT_EQ(s.rightLevel, 20);
}

TEST(MeasureBorders, GreyBarsAreNotDark) {
    Picture a(200, 150, 200, 200, 200);
    a.Fill(0, 0, 200, 20, 30, 30, 30);  // grey 30 is not below 25
    const BorderStats s = media::MeasureBorders(a.view(), a.view(), a.w, a.h);
    EXPECT_EQ(s.top, 0);
}

TEST(MeasureBorders, DegenerateSizesGiveNoBorders) {
    // Two rows: no row is scanned ((2 * 2) / 5 = 0); one column each side is.
    Picture a(3, 2);
    const BorderStats s = media::MeasureBorders(a.view(), a.view(), 3, 2);
    EXPECT_EQ(s.top + s.bottom, 0);
    EXPECT_EQ(s.left, 1);
    EXPECT_EQ(s.right, 1);
    const BorderStats z = media::MeasureBorders(a.view(), a.view(), 0, 0);
    EXPECT_EQ(z.top + z.left, 0);
}

namespace {

// The straightforward border measure: a full 256-bin smoothing and peak search per line and of
// the running sum. The fast one must give the same numbers for every input.
namespace reference {

// Each term is truncated before it is added, and a faster version has to keep that. With one count
// each in bins 9 and 11, bin 10 gets 98 / 100 twice, which is 0 + 0, while dividing the sum would
// give 196 / 100 = 1.
void Smooth(const int32_t* hist, int32_t* smoothed) {
    for (int i = 0; i < 256; ++i) {
        int32_t sum = 0;
        for (int j = std::max(0, i - 5); j <= std::min(255, i + 5); ++j)
            sum += (100 - 2 * std::abs(j - i)) * hist[j] / 100;
        smoothed[i] = sum;
    }
}

// The >= lets the highest bin win a tie: equal peaks at 5 and 20 give 20. A histogram of zeros
// therefore gives bin 255, which ScanEdge does not take for dark.
std::pair<int, int> PeakOf(const int32_t* hist) {
    int value = 0, bin = 0;
    for (int i = 0; i < 256; ++i)
        if (hist[i] >= value) value = hist[i], bin = i;
    return {value, bin};
}

// Rounds to the nearest grey: 10, 11, 11 gives 10.67 + 0.5, cut to 11. White gives 255.5, cut to
// 255, so the result fits a 256-bin index.
int Grey(const uint8_t* px) { return static_cast<int>((px[0] + px[1] + px[2]) / 3.0 + 0.5); }

// Walks at most `lines` lines inwards, with `fill` counting the greys of line i and s the samples
// per line. The width comes from the peak of the running sum, not from counting lines: with s =
// 400 and peaks of 400, 400 and 250 in one dark bin, it is 1050 / 400 = 2.
template <typename Fill>
std::pair<int, int> ScanEdge(int lines, int s, Fill fill) {
    std::pair<int, int> r{0, 0};
    // s is a divisor below, and a flat picture can leave no samples: 401 x 1 has u = 2 and (1 / 2)
    // * 2 = 0 per column.
    if (s <= 0) return r;
    int32_t acc[256] = {};
    int k = s;
    for (int i = 0; i < lines; ++i) {
        int32_t hist[256] = {};
        fill(i, hist);
        int32_t smoothed[256];
        Smooth(hist, smoothed);
        const auto line = PeakOf(smoothed);
        // Adds up smoothed lines instead of smoothing the summed counts, because the truncated
        // terms make the two differ.
        for (int b = 0; b < 256; ++b) acc[b] += smoothed[b];
        const auto total = PeakOf(acc);
        if (line.first >= 0.5 * s && total.first >= 0.6 * k && line.second < 25 && total.second < 25)
            r = {total.first / s, total.second};
        // Going on asks for more than the 0.5 test above: with s = 400, a dark peak of 220 passes
        // that test but ends the scan here, as 220 < 240.
        if (line.first < 0.6 * s || line.second >= 25) break;
        k += s;
    }
    return r;
}

BorderStats Measure(const Picture& cur, const Picture& prev) {
    const int w = cur.w, h = cur.h;
    BorderStats b;
    b.width = w;
    b.height = h;
    if (w <= 0 || h <= 0) return b;
    // Reads about 200 pixels per row of a wide picture: width 640 gives 3.2 + 0.5, cut to 3.
    // Widths under 100 would give a step of 0 without the max.
    const int u = std::max(1, static_cast<int>(w / 200.0 + 0.5));
    auto at = [&](const Picture& p, int x, int y) { return &p.data[static_cast<size_t>(y) * p.stride + 3 * x]; };
    auto rows = [&](int y, int32_t* hist) {
        // Both pictures vote in one histogram, hence the * 2 in the sample counts. A line that is
        // dark in only one of them reaches about half its samples.
        for (int x = 0; x < w; x += u) ++hist[Grey(at(cur, x, y))], ++hist[Grey(at(prev, x, y))];
    };
    // w / u is cut, but the loop also reads the last partial step. At width 401, u is 2 and 201
    // columns are read while the count is 200 * 2 = 400; the measured widths depend on this
    // divisor.
    const int row_samples = (w / u) * 2;
    std::tie(b.top, b.topLevel) = ScanEdge((2 * h) / 5, row_samples, [&](int i, int32_t* hi) { rows(i, hi); });
    std::tie(b.bottom, b.bottomLevel) =
        ScanEdge((2 * h) / 5, row_samples, [&](int i, int32_t* hi) { rows(h - 1 - i, hi); });
    // Reads b.top and b.bottom, so both must be set before the sides are scanned. Otherwise a
    // letterbox would make content columns look partly dark.
    auto columns = [&](int x, int32_t* hist) {
        for (int y = b.top; y < h - b.bottom; y += u) ++hist[Grey(at(cur, x, y))], ++hist[Grey(at(prev, x, y))];
    };
    const int column_samples = ((h - b.bottom - b.top) / u) * 2;
    std::tie(b.left, b.leftLevel) = ScanEdge(w / 3, column_samples, [&](int j, int32_t* hi) { columns(j, hi); });
    std::tie(b.right, b.rightLevel) =
        ScanEdge(w / 3, column_samples, [&](int j, int32_t* hi) { columns(w - 1 - j, hi); });
    return b;
}

}  // namespace reference

// The fields keep a fixed order, so the number in the message can be looked up: field 4 is left,
// field 7 bottomLevel. ASSERT_EQ returns from this helper alone, so the calling loop goes on.
void ExpectSameBorders(const BorderStats& a, const BorderStats& b, const std::string& what) {
    const int32_t x[] = {a.width, a.height,   a.top,         a.bottom,    a.left,
                         a.right, a.topLevel, a.bottomLevel, a.leftLevel, a.rightLevel};
    const int32_t y[] = {b.width, b.height,   b.top,         b.bottom,    b.left,
                         b.right, b.topLevel, b.bottomLevel, b.leftLevel, b.rightLevel};
    for (int i = 0; i < 10; ++i) ASSERT_EQ(x[i], y[i]) << what << ", field " << i;
}

}  // namespace

TEST(SmoothHistogram, EqualsTheFullSumOnEveryKindOfHistogram) {
    // Largest count whose weighted terms and their sum stay within 32 bits.
    const int32_t max_count = INT32_MAX / 100 / 11;
    std::mt19937 rng(27);
    std::vector<std::vector<int32_t>> cases;
    cases.emplace_back(256, 0);
    cases.emplace_back(256, max_count);
    for (int bin : {0, 1, 4, 5, 6, 24, 25, 128, 250, 251, 254, 255})
        for (int32_t count : {1, 2, 49, 50, 51, 99, 100, 101, 12345, max_count}) {
            cases.emplace_back(256, 0);
            cases.back()[bin] = count;
        }
    for (int round = 0; round < 3000; ++round) {
        std::vector<int32_t> h(256, 0);
        const int kind = round % 4;
        const int nonzero = kind == 0   ? 1 + static_cast<int>(rng() % 4)
                            : kind == 1 ? static_cast<int>(rng() % 40)
                                        : 256;
        const int32_t top = kind == 3 ? max_count : 1 + static_cast<int32_t>(rng() % 2000);
        for (int n = 0; n < nonzero; ++n)
            h[rng() % 256] = static_cast<int32_t>(rng() % (static_cast<uint32_t>(top) + 1));
        cases.push_back(std::move(h));
    }
    for (const auto& h : cases) {
        int32_t want[256], got[256];
        reference::Smooth(h.data(), want);
        // No smoothed count is negative here, so a bin still at -7 was not written.
        std::fill(got, got + 256, -7);
        media::SmoothHistogram(h.data(), got);
        ASSERT_TRUE(std::equal(want, want + 256, got));
    }
}

TEST(MeasureBorders, EqualsTheFullHistogramScanOnEveryKindOfPicture) {
    std::mt19937 rng(2027);
    auto random_fill = [&](Picture* p, int lo, int hi) {
        for (int y = 0; y < p->h; ++y)
            for (int x = 0; x < p->w; ++x) {
                const uint8_t v =
                    static_cast<uint8_t>(lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)));
                // A green one higher does not move the grey, as (3v + 1) / 3 + 0.5 is still cut to
                // v. At v = 255 it wraps to 0 instead and the grey becomes 170.
                p->Fill(x, y, x + 1, y + 1, v, static_cast<uint8_t>(v + rng() % 2), static_cast<uint8_t>(v));
            }
    };
    int checked = 0;
    for (int round = 0; round < 500; ++round) {
        // With seven sizes and ten kinds, the first 140 rounds bring every size together with
        // every kind twice. The rounds after that draw random sizes.
        const int sizes[][2] = {{200, 112}, {640, 360}, {1000, 40}, {3, 2}, {1, 1}, {17, 250}, {401, 7}};
        int w = sizes[round % 7][0], h = sizes[round % 7][1];
        if (round >= 140) w = 1 + static_cast<int>(rng() % 420), h = 1 + static_cast<int>(rng() % 240);
        Picture a(w, h), b(w, h);
        const int kind = round % 10;
        switch (kind) {
            case 8:
            case 9: {  // two dark levels in equal numbers: peaks tie
                const int one = static_cast<int>(rng() % 40), two = static_cast<int>(rng() % 40);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        // Kind 8 gives vertical stripes, so rows mix the two levels while each
                        // column has one; kind 9 is a checkerboard that mixes them both ways.
                        const uint8_t v = static_cast<uint8_t>(((kind == 8 ? x : x + y) % 2) ? one : two);
                        a.Fill(x, y, x + 1, y + 1, v, v, v);
                    }
                b = a;
                break;
            }
            case 0: break;  // all black
            case 1:
                a.Fill(0, 0, w, h, 255, 255, 255);
                b = a;
                break;
            case 2:  // dark noise around the dark threshold
                random_fill(&a, 0, 30);
                random_fill(&b, 0, 30);
                break;
            case 3:  // full-range noise
                random_fill(&a, 0, 255);
                random_fill(&b, 0, 255);
                break;
            default: {  // bars of one dark level around content, with sparse bright pixels
                const int level = static_cast<int>(rng() % 30);
                const int t = static_cast<int>(rng() % (h / 2 + 1)), l = static_cast<int>(rng() % (w / 2 + 1));
                a.Fill(0, 0, w, h, static_cast<uint8_t>(level), static_cast<uint8_t>(level),
                       static_cast<uint8_t>(level));
                Picture content(w, h);
                random_fill(&content, 0, 255);
                for (int y = t; y < h - t / 2; ++y)
                    for (int x = l; x < w - l / 3; ++x) {
                        const uint8_t* c = &content.data[static_cast<size_t>(y) * content.stride + 3 * x];
                        a.Fill(x, y, x + 1, y + 1, c[0], c[1], c[2]);
                    }
                for (int n = static_cast<int>(rng() % 50); n > 0; --n) {
                    const int x = static_cast<int>(rng() % w), y = static_cast<int>(rng() % h);
                    a.Fill(x, y, x + 1, y + 1, 255, 250, 240);
                }
                b = a;
                // Noise in the second picture leaves a bar line with little more than half its
                // samples at the bar's level, close to the 0.5 and 0.6 limits.
                if (kind == 7) random_fill(&b, 0, 255);
            }
        }
        ExpectSameBorders(media::MeasureBorders(a.view(), b.view(), w, h), reference::Measure(a, b),
                          std::to_string(w) + "x" + std::to_string(h) + " kind " + std::to_string(kind));
        ++checked;
    }
    EXPECT_EQ(checked, 500);
}

TEST(MedianOf, LowerMedianOfSmallLists) {
    struct Case {
        std::vector<int32_t> v;
        int want;
    } cases[] = {
        {{}, 0},           {{5}, 5},           {{3, 1, 2}, 2}, {{1, 2, 3, 4}, 2},
        {{4, 4, 4, 4}, 4}, {{-5, -1, -3}, -3}, {{0, 100}, 0},  {{7, 7, 1, 9, 7}, 7},
    };
    for (const Case& c : cases) EXPECT_EQ(media::MedianOf(c.v.data(), static_cast<int>(c.v.size())), c.want);
}

TEST(MedianOf, MatchesTheSortedListOnRandomInput) {
    std::mt19937 rng(7);
    for (int round = 0; round < 500; ++round) {
        const int n = 1 + static_cast<int>(rng() % 480);
        std::vector<int32_t> v(n);
        const int spread = 1 + static_cast<int>(rng() % 300);
        for (int32_t& x : v) x = static_cast<int32_t>(rng() % spread) - spread / 4;
        std::vector<int32_t> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        // The index is that of the lower middle value: 1 for n = 4 and 2 for n = 5.
        ASSERT_EQ(media::MedianOf(v.data(), n), sorted[(n + 1) / 2 - 1]) << "n=" << n;
    }
}

// The lowering applies only to a median above 0. In the last list just two of three values reach
// -2, well under 90 percent, and it still stays.
TEST(LowerPercentile, LowersTheMedianUntilNinetyPercentReachIt) {
    struct Case {
        std::vector<int32_t> v;
        int want;
    } cases[] = {
        {{10, 10, 10, 10, 10, 10, 10, 10, 10, 0}, 10},  // 9 of 10 at or above 10
        {{10, 10, 10, 10, 10, 10, 10, 10, 3, 0}, 3},    // 8 of 10: lowered to the ninth value
        {{10, 10, 10, 10, 10, 10, 10, 10, 0, 0}, 0},
        {{0, 0, 5}, 0},      // a median of 0 stays
        {{-3, -2, -1}, -2},  // a negative median stays
    };
    for (const Case& c : cases) EXPECT_EQ(media::LowerPercentile(c.v.data(), static_cast<int>(c.v.size())), c.want);
}

namespace {

struct Series {
    std::vector<int32_t> top, bottom, left, right, topLevel, bottomLevel, leftLevel, rightLevel;
    explicit Series(int n, int t = 0, int b = 0, int l = 0, int r = 0)
        : top(n, t),
          bottom(n, b),
          left(n, l),
          right(n, r),
          topLevel(n, 3),
          bottomLevel(n, 3),
          leftLevel(n, 3),
          rightLevel(n, 3) {}
    // The view points into the vectors and takes its length from `top`. Call it after replacing a
    // list, keep the Series alive while it is used, and give each list as many entries as `top`.
    media::BorderSeries view() const {
        return {top.data(),       bottom.data(),     left.data(),
                right.data(),     topLevel.data(),   bottomLevel.data(),
                leftLevel.data(), rightLevel.data(), static_cast<int>(top.size())};
    }
};

}  // namespace

TEST(ConsolidateBorders, AgreeingPairsKeepTheirBorders) {
    Series s(10, 12, 14, 5, 4);
    const BorderStats b = media::ConsolidateBorders(s.view(), 200, 150);
    EXPECT_EQ(b.width, 200);
    EXPECT_EQ(b.height, 150);
    EXPECT_EQ(b.top, 12);
    EXPECT_EQ(b.bottom, 14);
    EXPECT_EQ(b.left, 5);
    EXPECT_EQ(b.right, 4);
    EXPECT_EQ(b.topLevel, 3);
}

TEST(ConsolidateBorders, EdgeWhoseLevelsDisagreeIsReset) {
    Series s(10, 12, 14, 5, 5);
    // Levels 0, 10, 20 ...: only the median itself lies within 1 of it (1 < 0.4 * 10).
    for (int i = 0; i < 10; ++i) s.bottomLevel[i] = 10 * i;
    // Four of ten within 1 of the median is enough.
    s.topLevel = {3, 3, 3, 2, 50, 60, 70, 80, 90, 0};
    const BorderStats b = media::ConsolidateBorders(s.view(), 200, 150);
    EXPECT_EQ(b.bottom, 0);
    EXPECT_EQ(b.bottomLevel, 40);  // the level stays
    // Sorted, the top levels have 3 in fifth place, and 3, 3, 3 and 2 lie within 1 of it. The top
    // stays 12 beside a bottom of 0, so a reset edge is not averaged with its opposite.
    EXPECT_EQ(b.top, 12);
}

TEST(ConsolidateBorders, UnevenSidesAreAveraged) {
    {
        Series s(10, 0, 0, 30, 10);  // |30 - 10| > 0.03 * 200
        const BorderStats b = media::ConsolidateBorders(s.view(), 200, 150);
        EXPECT_EQ(b.left, 20);
        EXPECT_EQ(b.right, 20);
    }
    {
        Series s(10, 0, 0, 31, 10);  // rounds up: (31 + 10 + 1) / 2
        const BorderStats b = media::ConsolidateBorders(s.view(), 200, 150);
        EXPECT_EQ(b.left, 21);
    }
    {
        Series s(10, 0, 0, 16, 10);  // 6 is not above 6
        const BorderStats b = media::ConsolidateBorders(s.view(), 200, 150);
        EXPECT_EQ(b.left, 16);
        EXPECT_EQ(b.right, 10);
    }
}

TEST(ConsolidateBorders, NoPairsGiveNoBorders) {
    // All lists are empty, so the count of 0 has to be noticed before an entry is read.
    Series s(0);
    const BorderStats b = media::ConsolidateBorders(s.view(), 200, 150);
    EXPECT_EQ(b.top + b.bottom + b.left + b.right, 0);
}
