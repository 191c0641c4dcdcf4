/*
 * Gathers each pair's measurements into eight arrays that grow together, so the length of top
 * serves for all of them when Consolidate lends them to ConsolidateBorders. The pointers lent last
 * only for that call.
 */
#include "media/border_log.h"

namespace media {

void BorderLog::Add(const BorderStats& b) {
    top.push_back(b.top);
    bottom.push_back(b.bottom);
    left.push_back(b.left);
    right.push_back(b.right);
    topLevel.push_back(b.topLevel);
    bottomLevel.push_back(b.bottomLevel);
    leftLevel.push_back(b.leftLevel);
    rightLevel.push_back(b.rightLevel);
}

BorderStats BorderLog::Consolidate(int w, int h) const {
    BorderSeries s{top.data(),       bottom.data(),     left.data(),
                   right.data(),     topLevel.data(),   bottomLevel.data(),
                   leftLevel.data(), rightLevel.data(), static_cast<int>(top.size())};
    return ConsolidateBorders(s, w, h);
}

}  // namespace media
