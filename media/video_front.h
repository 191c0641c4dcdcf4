// The video fingerprint: a 52-byte header and two blocks of 8 bytes per sample.
#ifndef OSTREL_MEDIA_VIDEO_FRONT_H
#define OSTREL_MEDIA_VIDEO_FRONT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/video_front_context.h"

namespace media {

constexpr int32_t kVideoFrontMagic = static_cast<int32_t>(0xFFFFEDCC);
constexpr int32_t kVideoFrontVersion = 2;
constexpr size_t kVideoFrontHeaderBytes = 52;
constexpr size_t kVideoFrontBytesPerSample = 16;

// Serializes `context` (version set to 2): false, with `out` empty, when its sample count does
// not match its records and features.
bool WriteVideoFront(VideoFrontContext* context, std::vector<uint8_t>* out);

struct Front;
// The fingerprint of a sampled context (its features computed here): status 1 and its bytes, -2
// without samples, -3 when the features fail, -4 when writing fails.
Front EncodeVideoFront(VideoFrontContext* context);

}  // namespace media

#endif
