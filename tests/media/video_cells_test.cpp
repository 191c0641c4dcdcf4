#include <gtest/gtest.h>

#include <cmath>

#include "media/cell_record.h"
#include "tests/media/video_pictures.h"

using media::BorderStats;
using media::CellRecord;
using testpic::Picture;

namespace {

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
    EXPECT_LT(Cell(moving, 0, 0, 0), 100 / 255.f);
    EXPECT_LT(Cell(moving, 3, 2, 0), 100 / 255.f);
    EXPECT_FLOAT_EQ(Cell(moving, 1, 1, 0), 100 / 255.f);
}

TEST(BuildCellRecord, TinyAndImpossibleGeometriesGiveFiniteValues) {
    const BorderStats cases[] = {Borders(2, 2), Borders(1, 1), Borders(50, 40, 30, 30), Borders(50, 40, 0, 0, 40, 40)};
    for (const BorderStats& b : cases) {
        Picture cur(b.width, b.height, 90, 90, 90);
        const CellRecord r = media::BuildCellRecord(cur.view(), cur.view(), b);
        for (float v : r.v) EXPECT_TRUE(std::isfinite(v) && v >= 0 && v <= 1);
    }
}
