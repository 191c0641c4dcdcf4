// What the media module offers the job executor: probing and the two fingerprints.
// Every call opens the file itself; none keeps state between calls.
#ifndef OSTREL_MEDIA_MEDIA_H
#define OSTREL_MEDIA_MEDIA_H

#include <cstdint>
#include <vector>

namespace media {

// The duration job's findings. `seconds`: the container's duration, unless the packets read
// from a little before its end contradict it by more than limits::kDurationClaimToleranceSeconds
// (then where the packets end); without a container duration the streams' durations, then the
// last packets'. `claimed`: what the container (or its streams) said. The choice counts: how many
// streams of each kind a player may present (see VideoStreamChoices / AudioStreamChoices).
// All 0 when the file cannot be opened or its stream information cannot be read.
struct MediaDuration {
    int32_t seconds = 0;
    int32_t claimed = 0;
    int32_t video_choices = 0;
    int32_t audio_choices = 0;
};
MediaDuration CheckMediaDuration(const char* path);

// CheckMediaDuration(path).seconds.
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

// Statuses 1, -2, -3, -4. Bytes: 52 + 16*N. `choice`: which of the file's video streams
// (position in VideoStreamChoices; 0 is the stream always used); -2 when there is no such one.
Front ExtractVideoFront(const char* path, int32_t start_s, int32_t length_s, int32_t choice = 0);

// Statuses 1, -1. Bytes: 516 + 4*K. `choice`: position in AudioStreamChoices; -1 when there is
// no such stream.
Front ExtractAudioFront(const char* path, int32_t start_s, int32_t length_s, int32_t choice = 0);

// The libraries' one-time set-up (processor features, the format and codec tables, the
// transform planner's choice), done ahead so that processes forked afterwards share it. Opens
// nothing and starts no thread.
void PrepareMediaLibraries();

}  // namespace media

#endif
