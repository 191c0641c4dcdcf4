#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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
        ASSERT_EQ(media::MedianOf(v.data(), n), sorted[(n + 1) / 2 - 1]) << "n=" << n;
    }
}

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
    Series s(0);
    const BorderStats b = media::ConsolidateBorders(s.view(), 200, 150);
    EXPECT_EQ(b.top + b.bottom + b.left + b.right, 0);
}
