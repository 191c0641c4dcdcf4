#include "media/video_features.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace media {

namespace {

// Neighbourhoods in records (quarter seconds): the black level looks 10 s back and 20 s ahead,
// the contrast 10 s both ways.
constexpr int kBlackBehind = 40;
constexpr int kBlackAhead = 80;
constexpr int kContrastReach = 40;

// Values this far below a record's mean are not taken as its black level or its contrast.
constexpr double kBelowMean = 0.4;

// Channels are interleaved within a cell: cell 5, channel 2 is v[17].
inline float& Value(CellRecord& r, int cell, int ch) { return r.v[3 * cell + ch]; }
inline float Value(const CellRecord& r, int cell, int ch) { return r.v[3 * cell + ch]; }

// Single-precision mean of one channel over a list of cells.
float RegionMean(const CellRecord& r, const int* cells, int count, int ch) {
    float sum = 0;
    for (int i = 0; i < count; ++i) sum += Value(r, cells[i], ch);
    return sum / count;
}

struct Region {
    int cells[4];
    int count;
};

// A comparison of the mean of x with the mean of y; t divides the resulting 1, so a hit is stored
// as 1/4 or 1/8.
struct RegionPair {
    Region x;
    Region y;
    int t;
};

const RegionPair kRegionPairs[10] = {
    {{{0, 1, 2, 3}, 4}, {{4, 5, 6, 7}, 4}, 4},
    {{{4, 5, 6, 7}, 4}, {{8, 9, 10, 11}, 4}, 4},
    {{{8, 9, 10, 11}, 4}, {{12, 13, 14, 15}, 4}, 4},
    {{{0, 4, 8, 12}, 4}, {{1, 5, 9, 13}, 4}, 4},
    {{{1, 5, 9, 13}, 4}, {{2, 6, 10, 14}, 4}, 4},
    {{{2, 6, 10, 14}, 4}, {{3, 7, 11, 15}, 4}, 4},
    {{{0, 1}, 2}, {{2, 3}, 2}, 4},
    {{{4, 5}, 2}, {{6, 7}, 2}, 8},
    {{{8, 9}, 2}, {{10, 11}, 2}, 8},
    {{{12, 13}, 2}, {{14, 15}, 2}, 8},
};

// Indices into D of PairFeatures, where entry 3 * p + ch belongs to region pair p. The two sides
// are always 3 apart, so neighbouring region pairs are compared within the same channel: {3, 6} is
// pair 1 against pair 2 in channel 0.
const int kDifferencePairs[21][2] = {
    {3, 6},   {4, 7},   {5, 8},   {6, 9},   {7, 10},  {8, 11},  {12, 15}, {13, 16}, {14, 17}, {15, 18}, {16, 19},
    {17, 20}, {21, 24}, {22, 25}, {23, 26}, {24, 27}, {25, 28}, {26, 29}, {27, 30}, {28, 31}, {29, 32},
};

const int kColourPairs[5][2] = {{0, 4}, {3, 7}, {8, 12}, {11, 15}, {5, 9}};

// Rounds 0..1 to 0..15, halves upwards: 0.5 gives 8. A value above 1 would spill into the
// neighbouring nibble.
inline int Nib(float x) { return static_cast<int>(15 * x + 0.5); }

// Bits [x[i] > 0] for i = first ... first + 8 * bytes - 1, the first in the top bit.
void PackBits(const float* x, int bytes, uint8_t* out) {
    for (int b = 0; b < bytes; ++b) {
        uint8_t byte = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (x[8 * b + bit] > 0) byte |= static_cast<uint8_t>(0x80 >> bit);
        out[b] = byte;
    }
}

}  // namespace

bool NormalizeCellRecords(CellRecord* records, int n) {
    if (records == nullptr || n <= 0) return false;
    std::vector<double> mean(static_cast<size_t>(n) * 3);
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 3; ++ch) {
            double sum = 0;
            for (int k = 0; k < kCells; ++k) sum += Value(records[i], k, ch);
            mean[3 * i + ch] = sum * 0.0625;
        }

    // Black level: the darkest value near the record that is not far below its mean. Earlier
    // records are already lowered when a later one looks at them. A record whose own smallest
    // value is above the floor gives that value (the smallest of its values above the floor);
    // only the others are searched value by value.
    std::vector<float> smallest(static_cast<size_t>(n) * 3);
    auto smallest_of = [&](int m, int ch) {
        float least = std::numeric_limits<float>::infinity();
        for (int k = 0; k < kCells; ++k) {
            const float v = Value(records[m], k, ch);
            if (v < least) least = v;
        }
        smallest[3 * m + ch] = least;
    };
    for (int m = 0; m < n; ++m)
        for (int ch = 0; ch < 3; ++ch) smallest_of(m, ch);
    for (int i = 0; i < n; ++i) {
        const int lo = std::max(0, i - kBlackBehind);
        const int hi = std::min(n - 1, i + kBlackAhead);
        for (int ch = 0; ch < 3; ++ch) {
            const double floor = mean[3 * i + ch] - kBelowMean;
            double a = 1.0;
            for (int m = lo; m <= hi; ++m) {
                const float least = smallest[3 * m + ch];
                if (least > floor) {
                    if (least < a) a = least;
                    continue;
                }
                for (int k = 0; k < kCells; ++k) {
                    const float v = Value(records[m], k, ch);
                    if (v < a && v > floor) a = v;
                }
            }
            for (int k = 0; k < kCells; ++k) {
                float& v = Value(records[i], k, ch);
                v = static_cast<float>(std::max(0.0, v - a));
            }
            smallest_of(i, ch);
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

ColourFeatureSet ColourFeatures(const CellRecord& r) {
    ColourFeatureSet f;
    for (int k = 0; k < kCells; ++k) {
        const float R = Value(r, k, 0), G = Value(r, k, 1), B = Value(r, k, 2);
        f.v[3 * k] = R - G;
        f.v[3 * k + 1] = G - B;
        f.v[3 * k + 2] = B - R;
    }
    for (int g = 0; g < 5; ++g) {
        const int a = kColourPairs[g][0], b = kColourPairs[g][1];
        const float mR = (Value(r, a, 0) + Value(r, b, 0)) / 2;
        const float mG = (Value(r, a, 1) + Value(r, b, 1)) / 2;
        const float mB = (Value(r, a, 2) + Value(r, b, 2)) / 2;
        // Positive only when the two-cell means differ by more than 0.05, so small colour
        // differences pack as 0.
        f.v[48 + 3 * g] = static_cast<float>(std::fabs(mR - mG) - 0.05);
        f.v[49 + 3 * g] = static_cast<float>(std::fabs(mG - mB) - 0.05);
        f.v[50 + 3 * g] = static_cast<float>(std::fabs(mB - mR) - 0.05);
    }
    // Fills the 64th slot, since packing reads eight whole bytes.
    f.v[63] = 0;
    return f;
}

PairFeatureSet PairFeatures(const CellRecord& r) {
    PairFeatureSet f;
    static const int kAll[kCells] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int ch = 0; ch < 3; ++ch) f.q[ch] = RegionMean(r, kAll, kCells, ch);
    // Indexed like q, so entries 0 to 2 stay unused.
    float D[33] = {};
    for (int p = 1; p <= 10; ++p) {
        const RegionPair& rp = kRegionPairs[p - 1];
        for (int ch = 0; ch < 3; ++ch) {
            const float X = RegionMean(r, rp.x.cells, rp.x.count, ch);
            const float Y = RegionMean(r, rp.y.cells, rp.y.count, ch);
            // Equal means count as 0.
            f.q[3 * p + ch] = (Y < X ? 1.0f : 0.0f) / rp.t;
            D[3 * p + ch] = X - Y;
        }
    }
    for (int i = 0; i < 21; ++i) f.q[33 + i] = D[kDifferencePairs[i][0]] > D[kDifferencePairs[i][1]] ? 1.0f : 0.0f;
    f.q[54] = f.q[55] = 0;
    return f;
}

void PackPairFeatures(const PairFeatureSet& f, uint8_t out[kBlockBytes]) {
    const float* q = f.q;
    out[0] = static_cast<uint8_t>(Nib(q[0]) * 16 + Nib(q[1]));
    // The low nibble takes the first four comparison flags, q[3] to q[6].
    out[1] = static_cast<uint8_t>(Nib(q[2]) * 16 + 8 * (q[3] > 0) + 4 * (q[4] > 0) + 2 * (q[5] > 0) + (q[6] > 0));
    // Reads q[7] to q[54]; the zero in q[54] fills the last bit.
    PackBits(q + 7, 6, out + 2);
}

void PackColourFeatures(const ColourFeatureSet& f, uint8_t out[kBlockBytes]) { PackBits(f.v, 8, out); }

}  // namespace media
