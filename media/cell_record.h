// The mean colour of a 4 x 4 grid of cells laid over a picture inside its borders.
#ifndef OSTREL_MEDIA_CELL_RECORD_H
#define OSTREL_MEDIA_CELL_RECORD_H

#include "media/borders.h"

namespace media {

constexpr int kCells = 16;
constexpr int kCellValues = 3 * kCells;

// Cell (row r, column c) is k = 4r + c; its mean R, G, B (0-1) are values 3k, 3k + 1, 3k + 2.
struct CellRecord {
    float v[kCellValues] = {};
};

// Record of `current`; `previous` tells static border pixels in the margins. Both pictures are
// borders.width x borders.height with the same stride. A cell without pixels gets 0.
CellRecord BuildCellRecord(RgbView current, RgbView previous, const BorderStats& borders);

}  // namespace media

#endif
