// The border measurements of the sampler's first phase, kept per pair of pictures until they are
// consolidated into the borders of the whole range.
#ifndef OSTREL_MEDIA_BORDER_LOG_H
#define OSTREL_MEDIA_BORDER_LOG_H

#include <cstdint>
#include <vector>

#include "media/borders.h"

namespace media {

// One series per field.
struct BorderLog {
    std::vector<int32_t> top, bottom, left, right, topLevel, bottomLevel, leftLevel, rightLevel;

    void Add(const BorderStats& b);
    BorderStats Consolidate(int w, int h) const;
};

}  // namespace media

#endif
