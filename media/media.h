// What the media module offers the job executor: probing and the two fingerprints.
// Every call opens the file itself; none keeps state between calls.
#ifndef OSTREL_MEDIA_MEDIA_H
#define OSTREL_MEDIA_MEDIA_H

#include <cstdint>
#include <vector>

namespace media {

// Whole seconds, or 0 when the file cannot be opened or its stream information cannot be read.
int32_t GetMediaDuration(const char* path);

// 1 usable video stream, 2 audio only, 0 neither (or no stream information), negative = the open
// call's error code.
int32_t GetMediaFiletype(const char* path);

// Which kinds of stream a fingerprint can be taken of: kHasVideo when the video stream the
// sampler chooses has a decoder, kHasAudio when the first audio stream has one; 0 when the file
// cannot be opened or its stream information cannot be read.
constexpr int32_t kHasVideo = 1;
constexpr int32_t kHasAudio = 2;
int32_t GetMediaStreams(const char* path);

// Result of a fingerprint extraction: status 1 with the fingerprint bytes (exact size), or a
// failure status with no bytes.
struct Front {
    int32_t status = 0;
    std::vector<uint8_t> bytes;
};

// Statuses 1, -2, -3, -4. Bytes: 52 + 16*N.
Front ExtractVideoFront(const char* path, int32_t start_s, int32_t length_s);

// Statuses 1, -1. Bytes: 516 + 4*K.
Front ExtractAudioFront(const char* path, int32_t start_s, int32_t length_s);

// The libraries' one-time set-up (processor features, the format and codec tables), done ahead
// so that processes forked afterwards share it. Opens nothing and starts no thread.
void PrepareMediaLibraries();

}  // namespace media

#endif
