// Every sound window of a file from one decode: each window's fingerprint is the one an
// "AudioFront" job of the same start and length gives.
#ifndef OSTREL_MEDIA_AUDIO_WINDOWS_H
#define OSTREL_MEDIA_AUDIO_WINDOWS_H

#include <cstdint>
#include <vector>

#include "media/media.h"

namespace media {

struct AudioWindows {
    // 1 when the file's sound was read; 0 when it or its decoder cannot be opened.
    int32_t status = 0;
    // One per start, in the order given: what ExtractAudioFront gives for that start.
    std::vector<Front> fronts;
    // Per start: the shared decode cannot vouch for this window; the caller extracts it alone.
    std::vector<bool> alone;
};

// Each window reads its own packets and resamples and analyses its own sound, exactly as its own
// job does; only the decoding is shared, taken once the window's own decoder has given the same
// frames for a few packets in a row. Memory: about a window's length of decoded sound.
AudioWindows ExtractAudioWindows(const char* path, const std::vector<int32_t>& starts, int32_t length_s);

}  // namespace media

#endif
