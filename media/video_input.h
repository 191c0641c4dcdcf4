// The video stream the sampler reads: the opened file, its chosen stream and decoder, and the
// stream's clock.
#ifndef OSTREL_MEDIA_VIDEO_INPUT_H
#define OSTREL_MEDIA_VIDEO_INPUT_H

#include <cstdint>

#include "media/media_file.h"

namespace media {

struct VideoInput {
    MediaFile file;
    Decoder decoder;
    int choice = 0;  // position in VideoStreamChoices of the stream to open
    int stream = -1;
    int width = 0;
    int height = 0;
    float tb = 0;  // seconds per tick
    double stream_start = 0;

    // Opens (again) with up to `threads` decoder threads. `forced`: the thread count was set, not
    // chosen, so it holds for small pictures too.
    bool Open(const char* path, int threads, bool forced);

    // Positions the file `start` seconds after the stream's first time: on the video stream, else
    // on the last audio stream. False when neither seeks.
    bool SeekToStart(int32_t start);
};

}  // namespace media

#endif
