// From cell records to the two packed blocks of the video fingerprint.
#ifndef OSTREL_MEDIA_VIDEO_FEATURES_H
#define OSTREL_MEDIA_VIDEO_FEATURES_H

#include <cstdint>

#include "media/video_front_context.h"

namespace media {

constexpr int kBlockBytes = 8;

// Normalizes the records in place against their neighbourhood in time: first each record's black
// level, then its contrast (values end in 0-1). False when n <= 0.
bool NormalizeCellRecords(CellRecord* records, int n);

// Colour differences of every cell and of five pairs of cells.
ColourFeatureSet ColourFeatures(const CellRecord& record);

// Mean colour, which of two neighbouring regions is brighter, and how those differences compare.
PairFeatureSet PairFeatures(const CellRecord& record);

// 8 bytes of block A (pair features) and of block B (colour features).
void PackPairFeatures(const PairFeatureSet& q, uint8_t out[kBlockBytes]);
void PackColourFeatures(const ColourFeatureSet& v, uint8_t out[kBlockBytes]);

}  // namespace media

#endif
