#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "media/video_features.h"
#include "media/video_front.h"

using media::CellRecord;

namespace {

CellRecord Uniform(float r, float g, float b) {
    CellRecord rec;
    for (int k = 0; k < 16; ++k) {
        rec.v[3 * k] = r;
        rec.v[3 * k + 1] = g;
        rec.v[3 * k + 2] = b;
    }
    return rec;
}

std::vector<uint8_t> BlockA(const CellRecord& r) {
    std::vector<uint8_t> out(8);
    media::PackPairFeatures(media::PairFeatures(r), out.data());
    return out;
}

std::vector<uint8_t> BlockB(const CellRecord& r) {
    std::vector<uint8_t> out(8);
    media::PackColourFeatures(media::ColourFeatures(r), out.data());
    return out;
}

}  // namespace

TEST(NormalizeCellRecords, AllBlackRangePacksToZeroBits) {
    std::vector<CellRecord> recs(30, Uniform(0, 0, 0));
    ASSERT_TRUE(media::NormalizeCellRecords(recs.data(), 30));
    for (const CellRecord& r : recs) {
        for (float v : r.v) ASSERT_EQ(v, 0.0f);
        EXPECT_EQ(BlockA(r), std::vector<uint8_t>(8, 0));
        EXPECT_EQ(BlockB(r), std::vector<uint8_t>(8, 0));
    }
}

TEST(NormalizeCellRecords, AllWhiteRangeLeavesEveryFortiethRecordAtOne) {
    const int n = 130;
    std::vector<CellRecord> recs(n, Uniform(1, 1, 1));
    ASSERT_TRUE(media::NormalizeCellRecords(recs.data(), n));
    for (int i = 0; i < n; ++i) {
        const float want = i % 40 == 0 ? 1.0f : 0.0f;
        for (float v : recs[i].v) ASSERT_EQ(v, want) << "record " << i;
    }
}

TEST(NormalizeCellRecords, BlackLevelThenWeightedContrast) {
    // Red only: record 0 has eight cells at 0.2 and eight at 0.6, record 1 eight at 0.3 and eight
    // at 1.0. Black levels: 0.2 for record 0 (its window reaches record 1); 0.3 for record 1,
    // whose floor is 0.65 - 0.4.
    std::vector<CellRecord> recs(2, Uniform(0, 0, 0));
    for (int k = 0; k < 16; ++k) {
        recs[0].v[3 * k] = k < 8 ? 0.2f : 0.6f;
        recs[1].v[3 * k] = k < 8 ? 0.3f : 1.0f;
    }
    ASSERT_TRUE(media::NormalizeCellRecords(recs.data(), 2));
    const double lowered0 = static_cast<float>(0.6f - static_cast<double>(0.2f));
    const double lowered1 = static_cast<float>(1.0f - static_cast<double>(0.3f));
    // Record 0 averages its own 0.4 (weight 1) and record 1's 0.7 (weight 1 - 1/40).
    const double avg0 = (lowered0 + 0.975 * lowered1) / 1.975;
    const float want0 = static_cast<float>(std::log(static_cast<float>(lowered0 / avg0 * 10 + 1))) / 3;
    EXPECT_FLOAT_EQ(recs[0].v[3 * 15], want0);
    EXPECT_NEAR(recs[0].v[3 * 15], 0.70536, 1e-4);  // not 0.70434, the unweighted result
    EXPECT_EQ(recs[0].v[0], 0.0f);
    // Record 1 sees record 0 already changed; only values above its floor 0.25 count.
    const double avg1 = (0.975 * want0 + lowered1) / 1.975;
    EXPECT_FLOAT_EQ(recs[1].v[3 * 15], static_cast<float>(std::log(static_cast<float>(lowered1 / avg1 * 10 + 1))) / 3);
    EXPECT_EQ(recs[1].v[0], 0.0f);
    // Green and blue are 0 everywhere: black level 0, average 0 taken as 0.000001, result 0.
    EXPECT_EQ(recs[0].v[1], 0.0f);
    EXPECT_EQ(recs[1].v[2], 0.0f);
}

TEST(NormalizeCellRecords, RefusesAnEmptyRange) {
    CellRecord r;
    EXPECT_FALSE(media::NormalizeCellRecords(&r, 0));
    EXPECT_FALSE(media::NormalizeCellRecords(nullptr, 3));
}

TEST(PackPairFeatures, ValuesOfOnePackToNibbleFifteen) {
    const std::vector<uint8_t> a = BlockA(Uniform(1, 1, 1));
    EXPECT_EQ(a[0], 0xFF);
    EXPECT_EQ(a[1], 0xF0);  // equal regions: no pair flag is set
    for (int i = 2; i < 8; ++i) EXPECT_EQ(a[i], 0) << i;
    // nib(x) = trunc(15x + 0.5): 0.5 -> 8, 0.3 -> 5.
    EXPECT_EQ(BlockA(Uniform(0.5f, 0.3f, 0))[0], 0x85);
}

TEST(PackPairFeatures, BitsRunFromTheTopBitOfByteTwo) {
    media::PairFeatureSet q;
    q.q[3] = q.q[6] = 0.25f;
    q.q[7] = 1;
    q.q[15] = 1;
    q.q[54] = 1;
    uint8_t out[8];
    media::PackPairFeatures(q, out);
    EXPECT_EQ(out[1], 0x09);
    EXPECT_EQ(out[2], 0x80);
    EXPECT_EQ(out[3], 0x80);
    EXPECT_EQ(out[7], 0x01);
}

TEST(PairFeatures, BrighterTopRowSetsTheVerticalFlags) {
    CellRecord r = Uniform(0.1f, 0.1f, 0.1f);
    for (int k = 0; k < 4; ++k) r.v[3 * k] = r.v[3 * k + 1] = r.v[3 * k + 2] = 0.9f;
    const media::PairFeatureSet q = media::PairFeatures(r);
    EXPECT_FLOAT_EQ(q.q[0], (4 * 0.9f + 12 * 0.1f) / 16);
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(q.q[3 + ch], 0.25f);  // p = 1: row 0 over row 1
        EXPECT_EQ(q.q[6 + ch], 0.0f);   // p = 2: rows 1 and 2 are equal
        EXPECT_EQ(q.q[33 + ch], 1.0f);  // D(p = 1) > D(p = 2)
    }
    EXPECT_EQ(q.q[54], 0.0f);
    EXPECT_EQ(q.q[55], 0.0f);
    // p = 8 (divisor 8): cells 4, 5 against 6, 7.
    r.v[3 * 4] = 0.5f;
    EXPECT_EQ(media::PairFeatures(r).q[24], 0.125f);
}

TEST(ColourFeatures, CellDifferencesAndPairDistances) {
    CellRecord r = Uniform(0, 0, 0);
    auto set = [&](int k, float R, float G, float B) {
        r.v[3 * k] = R;
        r.v[3 * k + 1] = G;
        r.v[3 * k + 2] = B;
    };
    set(0, 0.5f, 0.2f, 0.1f);
    set(4, 0.5f, 0.2f, 0.1f);
    const media::ColourFeatureSet v = media::ColourFeatures(r);
    EXPECT_FLOAT_EQ(v.v[0], 0.3f);
    EXPECT_FLOAT_EQ(v.v[1], 0.1f);
    EXPECT_FLOAT_EQ(v.v[2], -0.4f);
    EXPECT_FLOAT_EQ(v.v[48], 0.25f);   // |0.5 - 0.2| - 0.05
    EXPECT_FLOAT_EQ(v.v[49], 0.05f);   // |0.2 - 0.1| - 0.05
    EXPECT_FLOAT_EQ(v.v[50], 0.35f);   // |0.1 - 0.5| - 0.05
    EXPECT_FLOAT_EQ(v.v[51], -0.05f);  // pair {3, 7} is black
    EXPECT_EQ(v.v[63], 0.0f);
    // Bit i of block B is v[i] > 0, eight to a byte, the first in the top bit.
    const std::vector<uint8_t> b = BlockB(r);
    const std::vector<uint8_t> want = {0xC0, 0x0C, 0, 0, 0, 0, 0xE0, 0};
    EXPECT_EQ(b, want);
}

namespace {

// The normalization as first written, every neighbour's every value looked at: the fast one
// must give the same bits.
namespace reference {

using media::kCells;
constexpr int kBlackBehind = 40;
constexpr int kBlackAhead = 80;
constexpr int kContrastReach = 40;
constexpr double kBelowMean = 0.4;

inline float& Value(CellRecord& r, int cell, int ch) { return r.v[3 * cell + ch]; }

bool Normalize(CellRecord* records, int n) {
    if (records == nullptr || n <= 0) return false;
    std::vector<double> mean(static_cast<size_t>(n) * 3);
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 3; ++ch) {
            double sum = 0;
            for (int k = 0; k < kCells; ++k) sum += Value(records[i], k, ch);
            mean[3 * i + ch] = sum * 0.0625;
        }

    // Black level: the darkest value near the record that is not far below its mean. Earlier
    // records are already lowered when a later one looks at them.
    for (int i = 0; i < n; ++i) {
        const int lo = std::max(0, i - kBlackBehind);
        const int hi = std::min(n - 1, i + kBlackAhead);
        for (int ch = 0; ch < 3; ++ch) {
            const double floor = mean[3 * i + ch] - kBelowMean;
            double a = 1.0;
            for (int m = lo; m <= hi; ++m)
                for (int k = 0; k < kCells; ++k) {
                    const float v = Value(records[m], k, ch);
                    if (v < a && v > floor) a = v;
                }
            for (int k = 0; k < kCells; ++k) {
                float& v = Value(records[i], k, ch);
                v = static_cast<float>(std::max(0.0, v - a));
            }
        }
    }

    // Contrast: a logarithmic scale against the weighted average near the record. Earlier records
    // already carry their result when a later one averages over them.
    for (int i = 0; i < n; ++i) {
        const int lo = std::max(0, i - kContrastReach);
        const int hi = std::min(n - 1, i + kContrastReach);
        for (int ch = 0; ch < 3; ++ch) {
            const double floor = mean[3 * i + ch] - kBelowMean;
            double weighted = 0;
            double weights = 0;
            for (int m = lo; m <= hi; ++m) {
                const double w = 1 - std::abs(i - m) / static_cast<double>(kContrastReach);
                for (int k = 0; k < kCells; ++k) {
                    const float v = Value(records[m], k, ch);
                    if (v > floor) {
                        weighted += w * v;
                        weights += w;
                    }
                }
            }
            if (weights == 0) {
                for (int k = 0; k < kCells; ++k) Value(records[i], k, ch) = 1;
                continue;
            }
            double avg = weighted / weights;
            if (avg == 0) avg = 0.000001;
            for (int k = 0; k < kCells; ++k) {
                float& v = Value(records[i], k, ch);
                const float arg = static_cast<float>(v / avg * 10 + 1);
                const float lg = static_cast<float>(std::log(static_cast<double>(arg)));
                v = std::min(1.0f, lg / 3);
            }
        }
    }
    return true;
}

}  // namespace reference

}  // namespace

TEST(NormalizeCellRecords, EqualsTheFullNeighbourhoodSearchOnEveryKindOfRange) {
    std::mt19937 rng(1207);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int round = 0; round < 300; ++round) {
        const int n = round < 8 ? 1 + round : 1 + static_cast<int>(rng() % 260);
        std::vector<CellRecord> recs(static_cast<size_t>(n));
        const int kind = round % 5;
        for (CellRecord& r : recs) {
            const float base = unit(rng);
            for (float& v : r.v) {
                switch (kind) {
                    case 0: v = unit(rng); break;                                 // anything
                    case 1: v = std::min(1.0f, base + 0.05f * unit(rng)); break;  // flat records
                    case 2: v = (rng() % 4 == 0) ? 0.0f : base; break;            // dark cells
                    case 3: v = (rng() % 2) ? 1.0f : 0.0f; break;                 // black and white
                    default: v = static_cast<float>(rng() % 3) / 2; break;        // many ties
                }
            }
        }
        std::vector<CellRecord> want = recs;
        ASSERT_EQ(reference::Normalize(want.data(), n), media::NormalizeCellRecords(recs.data(), n));
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(std::memcmp(want[i].v, recs[i].v, sizeof want[i].v), 0) << "n=" << n << " kind " << kind;
    }
}
