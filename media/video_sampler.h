// Takes one picture every quarter second of a time range and turns the pictures into cell records.
#ifndef OSTREL_MEDIA_VIDEO_SAMPLER_H
#define OSTREL_MEDIA_VIDEO_SAMPLER_H

#include <cstdint>

#include "media/video_front_context.h"

namespace media {

// The first phase covers at most this many seconds; its borders serve the whole range.
constexpr int kFirstPhaseSeconds = 120;
constexpr int kFirstPhaseRecords = 4 * kFirstPhaseSeconds;

// Samples [start, end) of `path` (end 0: to the end of the file) into the records and sample
// count of `context`: 1 on success (possibly with no sample), 0 when the file, its video stream,
// its decoder or the scaler cannot be opened.
int SampleVideo(VideoFrontContext* context, const char* path, int32_t start, int64_t end);

}  // namespace media

#endif
