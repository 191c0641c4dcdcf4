// The audio extraction up to the analyser's frame energies, shared by the fingerprint job and the
// tests that look at what was analysed.
#ifndef OSTREL_MEDIA_AUDIO_FRONT_H
#define OSTREL_MEDIA_AUDIO_FRONT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/mfcc.h"
#include "platform/limits.h"

namespace media {

// Decodes the audio stream of `path` at position `choice` of AudioStreamChoices (0: the first
// audio stream) from `start_s`, converts it to 16 kHz mono and appends
// the energies of every analysed frame to `frames`. 1 on success (whatever the number of frames),
// -1 when the file, its audio stream, decoder or resampler cannot be opened. Reading stops after
// the block that brings the frames to `max_frames` (tests lower it). With `reading_thread` and a
// second processor, packets are read and decoded on a thread of their own; the frames are the
// same either way.
int ExtractAudioFrames(const char* path, int32_t start_s, int32_t length_s, CMFCC* mfcc,
                       std::vector<CMFCC::FrameEnergies>* frames, size_t max_frames = limits::kMaxAudioFrames,
                       bool reading_thread = true, int32_t choice = 0);

// The fingerprint bytes for `words`: K, the words, 512 zero bytes; all little-endian.
std::vector<uint8_t> AudioFingerprintBytes(const std::vector<uint32_t>& words);

}  // namespace media

#endif
