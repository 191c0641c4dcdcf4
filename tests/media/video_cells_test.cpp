/*
 * Checks the reduction of a picture to a 4 x 4 grid of mean colours, stored row by row with three
 * channels per cell. Neighbouring cells overlap in the gaps between them, and margin pixels that
 * look like unchanged border are left out of the mean. The first tests pin this geometry with
 * pictures simple enough to work out by hand. The last one compares the result bit for bit with a
 * plain version that visits pixels one at a time, over many sizes, noise patterns and border
 * values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "media/cell_record.h"
#include "tests/media/video_pictures.h"

using media::BorderStats;
using media::CellRecord;
using testpic::Picture;

namespace {

// One level serves all four edges. The default of 200 is more than 2 away from every pixel's
// brightness in the tests that leave it out, so none of their margin pixels count as border.
BorderStats Borders(int w, int h, int top = 0, int bottom = 0, int left = 0, int right = 0, int level = 200) {
    BorderStats b;
    b.width = w;
    b.height = h;
    b.top = top;
    b.bottom = bottom;
    b.left = left;
    b.right = right;
    b.topLevel = b.bottomLevel = b.leftLevel = b.rightLevel = level;
    return b;
}

float Cell(const CellRecord& r, int row, int col, int ch) { return r.v[3 * (4 * row + col) + ch]; }

}  // namespace

TEST(BuildCellRecord, UniformPictureGivesItsColourInEveryCell) {
    Picture cur(192, 108, 255, 0, 51), prev(192, 108, 10, 10, 10);
    const CellRecord r = media::BuildCellRecord(cur.view(), prev.view(), Borders(192, 108));
    for (int k = 0; k < 16; ++k) {
        EXPECT_FLOAT_EQ(r.v[3 * k], 1.0f);
        EXPECT_FLOAT_EQ(r.v[3 * k + 1], 0.0f);
        EXPECT_FLOAT_EQ(r.v[3 * k + 2], 0.2f);
    }
}

TEST(BuildCellRecord, WideContentIsNarrowedTowardFourThirds) {
    // e = 192, d = 108: ew = (192 + 144) / 2 = 168 and x0 = 12, so columns 0-11 and 180-191 are
    // outside every cell.
    Picture cur(192, 108, 0, 0, 255);
    cur.Fill(0, 0, 12, 108, 255, 0, 0);
    cur.Fill(180, 0, 192, 108, 255, 0, 0);
    const CellRecord r = media::BuildCellRecord(cur.view(), cur.view(), Borders(192, 108));
    for (int k = 0; k < 16; ++k) EXPECT_EQ(r.v[3 * k], 0.0f) << k;

    cur.Fill(12, 0, 13, 108, 255, 0, 0);
    const CellRecord s = media::BuildCellRecord(cur.view(), cur.view(), Borders(192, 108));
    EXPECT_GT(Cell(s, 1, 0, 0), 0.0f);
    EXPECT_EQ(Cell(s, 1, 1, 0), 0.0f);
}

TEST(BuildCellRecord, GapColumnsBelongToBothNeighbours) {
    // cellW = 32 and gapW = 8 from x0 = 12: column 0 covers 12-59, column 1 covers 52-99; every
    // cell column has 48 pixel columns.
    struct Case {
        int x;
        float col[4];
    } cases[] = {
        {14, {1 / 48.f, 0, 0, 0}},         // the left quarter-cell gap: column 0 only
        {55, {1 / 48.f, 1 / 48.f, 0, 0}},  // the gap between columns 0 and 1
        {70, {0, 1 / 48.f, 0, 0}},
        {176, {0, 0, 0, 1 / 48.f}},  // the right gap: column 3 only
    };
    for (const Case& c : cases) {
        Picture cur(192, 108), prev(192, 108, 1, 1, 1);
        // The white line crosses all rows, so one of a cell's 48 pixel columns is white and its
        // mean is 1 / 48 in every cell row.
        cur.Fill(c.x, 0, c.x + 1, 108, 255, 255, 255);
        const CellRecord r = media::BuildCellRecord(cur.view(), prev.view(), Borders(192, 108));
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col) EXPECT_FLOAT_EQ(Cell(r, row, col, 1), c.col[col]) << c.x << " " << col;
    }
}

TEST(BuildCellRecord, StaticBorderPixelsInTheMarginsAreLeftOut) {
    // 20-row black bars above and below grey content; the bars reach into the margin rows.
    Picture cur(192, 148, 100, 100, 100);
    cur.Fill(0, 0, 192, 20, 0, 0, 0);
    cur.Fill(0, 128, 192, 148, 0, 0, 0);
    const BorderStats b = Borders(192, 148, 20, 20, 0, 0, 0);
    const CellRecord still = media::BuildCellRecord(cur.view(), cur.view(), b);
    for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(still.v[3 * k], 100 / 255.f) << k;

    // Bars that change between the pictures are picture, and darken the outer rows.
    Picture prev = cur;
    prev.Fill(0, 0, 192, 20, 40, 40, 40);
    prev.Fill(0, 128, 192, 148, 40, 40, 40);
    const CellRecord moving = media::BuildCellRecord(cur.view(), prev.view(), b);
    // The top cells span rows 0-50, and the 20 black rows among them now count, so the mean falls
    // to 100 * 31 / 51, about 61. Cell row 1 lies clear of the bars.
    EXPECT_LT(Cell(moving, 0, 0, 0), 100 / 255.f);
    EXPECT_LT(Cell(moving, 3, 2, 0), 100 / 255.f);
    EXPECT_FLOAT_EQ(Cell(moving, 1, 1, 0), 100 / 255.f);
}

TEST(BuildCellRecord, TinyAndImpossibleGeometriesGiveFiniteValues) {
    // The last two cases have borders that overlap: 40 - 30 - 30 = -20 rows and 50 - 40 - 40 = -30
    // columns. A 1 x 1 picture leaves cells without a pixel, where dividing by 0 would give NaN.
    const BorderStats cases[] = {Borders(2, 2), Borders(1, 1), Borders(50, 40, 30, 30), Borders(50, 40, 0, 0, 40, 40)};
    for (const BorderStats& b : cases) {
        Picture cur(b.width, b.height, 90, 90, 90);
        const CellRecord r = media::BuildCellRecord(cur.view(), cur.view(), b);
        for (float v : r.v) EXPECT_TRUE(std::isfinite(v) && v >= 0 && v <= 1);
    }
}

namespace {

// The pixel-by-pixel cell record, as first written: the fast one must give the same bits.
namespace reference {

using media::BorderStats;
using media::CellRecord;
using media::kCells;
using media::RgbView;

constexpr int kGrid = 4;
// A margin pixel that barely moved and sits at the border's level is border, not picture.
constexpr int kStaticDifference = 10;
constexpr int kStaticLevelDistance = 2;

// One sampled pixel column: its cell column, and whether it also belongs to the next one.
struct Column {
    int x;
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
};

inline const uint8_t* Pixel(RgbView pic, int x, int y) {
    return pic.data + static_cast<std::ptrdiff_t>(y) * pic.stride + 3 * x;
}

// A shared pixel is added to its own cell column and the next. This relies on Build not marking
// the last column as shared, since c + 1 would then lie outside the array.
inline void AddPixel(Sums& s, const Column& col, const uint8_t* px) {
    for (int ch = 0; ch < 3; ++ch) {
        s.rgb[col.c][ch] += px[ch];
        if (col.shared) s.rgb[col.c + 1][ch] += px[ch];
    }
}

// A margin row: static border pixels are counted in `skips`, the others summed.
void AddMarginRow(RgbView cur, RgbView prev, int y, int level, const std::vector<Column>& columns, Sums& sums,
                  int skips[kGrid]) {
    for (const Column& col : columns) {
        const uint8_t* a = Pixel(cur, col.x, y);
        const uint8_t* b = Pixel(prev, col.x, y);
        // Movement is summed over the channels: a difference of 3 in each gives 9 and is still
        // static, while 10 is movement.
        const int moved = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
        const int bright = std::max({a[0], a[1], a[2]});
        if (moved < kStaticDifference && std::abs(bright - level) <= kStaticLevelDistance) {
            // Skips are counted per cell column, for shared pixels in both, so that EmitRow can
            // take them out of the divisor too.
            ++skips[col.c];
            if (col.shared) ++skips[col.c + 1];
        } else {
            AddPixel(sums, col, a);
        }
    }
}

void AddRow(RgbView cur, int y, const std::vector<Column>& columns, Sums& sums) {
    for (const Column& col : columns) AddPixel(sums, col, Pixel(cur, col.x, y));
}

// Divides by the pixels that were really summed. For 48 columns and 51 rows with 20 static bar
// rows that is 48 * 51 - 960 = 1488. `rows` has to include the margin rows, because their skips
// are subtracted.
void EmitRow(CellRecord& rec, int r, const Sums& sums, const int count[kGrid], int rows, const int skips[kGrid]) {
    for (int c = 0; c < kGrid; ++c) {
        const int64_t pixels = static_cast<int64_t>(count[c]) * rows - skips[c];
        for (int ch = 0; ch < 3; ++ch) {
            double value = 0;
            // Dividing by 255 first and by the pixel count second is part of the result: the other
            // order can round differently, and the records are compared bit for bit.
            if (pixels > 0) value = static_cast<double>(sums.rgb[c][ch]) / 255 / static_cast<double>(pixels);
            rec.v[3 * (kGrid * r + c) + ch] = static_cast<float>(value);
        }
    }
}

CellRecord Build(RgbView current, RgbView previous, const BorderStats& B) {
    CellRecord rec;
    const int w = B.width;
    const int h = B.height;
    const int d = h - B.top - B.bottom;
    const int e = w - B.left - B.right;
    if (d <= 0 || e <= 0 || B.top < 0 || B.bottom < 0 || B.left < 0 || B.right < 0) return rec;

    // Geometry: four cells of 1/5.25 of the used length per line, quarter-cell gaps around them;
    // content wider than 4:3 is narrowed halfway toward 4:3.
    const float cellH = d / 5.25;
    // Four cells and five quarter gaps make 4 + 5 * 0.25 = 5.25 cells. For d = 108 a cell is 20.57
    // rows high and a gap 5.14.
    const float gapH = 0.25 * cellH;
    // The min leaves narrower content alone: for e = 120 and d = 108, (120 + 144) / 2 = 132 is
    // held to 120.
    const int ew = std::min(e, (e + (4 * d) / 3) / 2);
    const int x0 = B.left + (e - ew + 1) / 2;
    const float cellW = ew / 5.25;
    const float gapW = 0.25 * cellW;
    // Rows and columns share this step. Used widths below 300 are read in full, while 640 gives
    // 3.2 + 0.5, cut to 3.
    const int step = std::max(1, static_cast<int>(ew / 200.0 + 0.5));

    // Column membership: a gap belongs to the cell columns on both sides of it.
    std::vector<Column> columns;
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
                // The limits are rounded floats, so the last pixels might pass the fourth cell,
                // and c = 4 would index outside `count`.
                if (c == kGrid) break;
            }
            // Sharing starts where the cell ends and lasts until `next`, the end of the gap. The
            // fourth column has no neighbour on its right to share with.
            if (!shared && x >= end && c < kGrid - 1) shared = true;
            columns.push_back({x, c, shared});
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
        AddMarginRow(current, previous, y, B.topLevel, columns, A, top_skips);
        ++rowcount[0];
    }
    // Walks up from the last row, so with a step above 1 the sampled rows are counted from the
    // bottom edge. The sums wait in C until the last cell row is written.
    for (int r = 0; r < yb && r < h; r += step) {
        AddMarginRow(current, previous, h - 1 - r, B.bottomLevel, columns, C, bottom_skips);
        ++rowcount[kGrid - 1];
    }

    // Middle rows, walked like the columns; a shared gap is summed apart (Bs) and then carried
    // into both rows.
    int r = 0;
    float rowEnd = (B.top + gapH) + cellH;
    float next = rowEnd + gapH;
    bool shared = false;
    int skips[kGrid];
    // The first cell row starts with the skips of the top margin. They are cleared once it is
    // written, and the last row uses the bottom ones.
    std::copy(top_skips, top_skips + kGrid, skips);
    for (int y = std::max(0, y0); y < h - yb && y < h; y += step) {
        if (y >= next) {
            if (r == kGrid - 1) break;
            // A holds what was settled for this row, Bs what has been read since. Once the row has
            // entered its gap, Bs is just the gap's rows, which then become the start of the next
            // row.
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
            // At the start of the gap the rows read so far move into A, which leaves Bs to collect
            // the gap alone.
            A.Add(Bs);
            Bs.Clear();
            shared = true;
        }
        AddRow(current, y, columns, Bs);
        ++rowcount[r];
        if (shared) ++rowcount[r + 1];
    }
    Sums last = A;
    last.Add(Bs);
    last.Add(C);
    EmitRow(rec, kGrid - 1, last, count, rowcount[kGrid - 1], bottom_skips);
    return rec;
}

}  // namespace reference

}  // namespace

TEST(BuildCellRecord, EqualsThePixelByPixelSumsOnEveryKindOfPicture) {
    std::mt19937 rng(1227);
    auto noise = [&](Picture* p, int lo, int hi) {
        for (int y = 0; y < p->h; ++y)
            for (int x = 0; x < p->w; ++x) {
                auto v = [&] {
                    return static_cast<uint8_t>(lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)));
                };
                p->Fill(x, y, x + 1, y + 1, v(), v(), v());
            }
    };
    for (int round = 0; round < 800; ++round) {
        // Eight sizes and seven kinds have no common factor, so the first 160 rounds bring every
        // pair together at least twice.
        const int sizes[][2] = {{200, 112}, {640, 360}, {1000, 40}, {3, 2}, {1, 1}, {17, 250}, {401, 7}, {200, 150}};
        int w = sizes[round % 8][0], h = sizes[round % 8][1];
        if (round >= 160) w = 1 + static_cast<int>(rng() % 460), h = 1 + static_cast<int>(rng() % 260);
        Picture cur(w, h), prev(w, h);
        const int kind = round % 7;
        if (kind == 1) cur.Fill(0, 0, w, h, 255, 255, 255), prev = cur;
        if (kind == 2) noise(&cur, 0, 12), noise(&prev, 0, 12);  // dark and nearly static
        if (kind == 3) noise(&cur, 0, 255), noise(&prev, 0, 255);
        if (kind == 4) noise(&cur, 0, 255), prev = cur;
        if (kind >= 5) {  // nearly black static bars around bright content, a few pixels moved
            // Brightness up to 3 or 7 against levels of 0 to 4 puts bar pixels on both sides of
            // the distance limit of 2.
            noise(&cur, 0, kind == 5 ? 3 : 7);
            Picture content(w, h);
            noise(&content, 100, 255);
            for (int y = h / 4; y < h - h / 4; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* c = &content.data[static_cast<size_t>(y) * content.stride + 3 * x];
                    cur.Fill(x, y, x + 1, y + 1, c[0], c[1], c[2]);
                }
            prev = cur;
            for (int n = static_cast<int>(rng() % 4); n > 0; --n) {
                const int x = static_cast<int>(rng() % w), y = static_cast<int>(rng() % h);
                // Against black this is a movement of 0 + 9 + 1 = 10, just enough to count;
                // against (1, 1, 1) it is 1 + 8 + 0 = 9 and still static.
                prev.Fill(x, y, x + 1, y + 1, 0, 9, 1);
            }
        }
        // Gives 0 to n - 1, and 0 for n <= 0, where the remainder could not be taken. Top and
        // bottom each stay below h / 2, so some rows are left.
        auto part = [&](int n) { return n <= 0 ? 0 : static_cast<int>(rng() % static_cast<uint32_t>(n)); };
        BorderStats b = Borders(w, h, part(h / 2), part(h / 2), part(w / 3), part(w / 3), part(kind >= 5 ? 5 : 14));
        b.bottomLevel = part(kind >= 5 ? 5 : 14);
        if (round % 37 == 0) b.top = -1;
        if (round % 41 == 0) b.top = h;
        const CellRecord want = reference::Build(cur.view(), prev.view(), b);
        const CellRecord got = media::BuildCellRecord(cur.view(), prev.view(), b);
        // Compares the raw bytes, so a difference in the last bit of one float fails, where
        // EXPECT_FLOAT_EQ would let it pass.
        ASSERT_EQ(std::memcmp(want.v, got.v, sizeof want.v), 0) << w << "x" << h << " kind " << kind;
    }
}
