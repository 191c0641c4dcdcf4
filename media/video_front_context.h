// Everything one video fingerprint extraction gathers: header values, records and features.
#ifndef OSTREL_MEDIA_VIDEO_FRONT_CONTEXT_H
#define OSTREL_MEDIA_VIDEO_FRONT_CONTEXT_H

#include <cstdint>
#include <vector>

#include "media/cell_record.h"

namespace media {

constexpr int kPairFeatures = 56;
constexpr int kColourFeatures = 64;

struct PairFeatureSet {
    float q[kPairFeatures] = {};
};
struct ColourFeatureSet {
    float v[kColourFeatures] = {};
};

struct VideoFrontContext {
    int32_t version = 0;
    int32_t sample_count = 0;
    int32_t width = 0;
    int32_t height = 0;
    float frame_rate = 0;
    float byte_rate = 0;
    float duration = 0;
    int32_t file_size = 0;
    int32_t reserved[4] = {};
    // Which of the file's video streams is read (position in VideoStreamChoices); not written.
    int32_t stream_choice = 0;
    // Index i means the same sample in records, pair and colour; the features are computed from
    // records already normalized in place.
    std::vector<CellRecord> records;
    std::vector<PairFeatureSet> pair;
    std::vector<ColourFeatureSet> colour;
};

}  // namespace media

#endif
