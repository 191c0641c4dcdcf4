// Header values of the video fingerprint, read from the container and its chosen video stream.
#ifndef OSTREL_MEDIA_PROBE_H
#define OSTREL_MEDIA_PROBE_H

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/video_front_context.h"

namespace media {

// Fills width, height, frame rate, byte rate, duration, file size and the reserved words of
// `context`: 1 on success, 0 when the file cannot be opened, has no video stream or no decoder
// for it, or its path is longer than limits::kMaxMediaPathBytes.
int ProbeVideo(VideoFrontContext* context, const char* path);

// The stream that makes a file a video for the file type: the fastest video stream with a real
// frame rate, however fast. -1 when there is none.
int FastestVideoStream(const AVFormatContext* file);

}  // namespace media

#endif
