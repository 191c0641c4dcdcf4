// The audio extraction up to the analyser's frame energies, shared by the fingerprint job and the
// tests that look at what was analysed.
#ifndef OSTREL_MEDIA_AUDIO_FRONT_H
#define OSTREL_MEDIA_AUDIO_FRONT_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "media/media_file.h"
#include "media/mfcc.h"
#include "platform/limits.h"

namespace media {

// One continuous decode of a file's first audio stream, kept a packet at a time (its frames by
// the packet's place in the file), for extractions of several windows: each decodes the packets
// of its own reading until its decoder has given the same frames for a few packets in a row,
// then takes this decode's frames in place of decoding again.
class SharedAudioDecode {
public:
    // Opens the file and its first audio stream's decoder as an extraction does. False when
    // either cannot be opened.
    bool Open(const char* path);
    // The frames the continuous decode gave for the packet equal to `p` (same place, size,
    // times and bytes), decoding ahead as needed; null when it has none such, or when the
    // stream's decoder keeps state that a decoder started elsewhere never catches up with.
    const std::vector<FramePtr>* FramesOf(const AVPacket* p);
    // Packets before `pos` in the file are no longer asked for.
    void DropBefore(int64_t pos);

private:
    struct Entry {
        int64_t pos = 0;
        int64_t pts = 0;
        int64_t dts = 0;
        int size = 0;
        PacketPtr packet;  // its bytes
        std::vector<FramePtr> frames;
        size_t bytes = 0;  // of the frames' samples
    };
    bool DecodeNext();

    MediaFile file_;
    Decoder decoder_;
    int audio_ = -1;
    bool shareable_ = false;
    bool ended_ = false;
    std::deque<Entry> entries_;
    size_t bytes_ = 0;
};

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

// The same on one thread, taking the frames of `shared` once they agree (see SharedAudioDecode).
// `*lost` is set when a packet was missing from `shared` after the switch, so the frames cannot
// be vouched for.
int ExtractAudioFramesShared(const char* path, int32_t start_s, int32_t length_s, CMFCC* mfcc,
                             std::vector<CMFCC::FrameEnergies>* frames, SharedAudioDecode* shared, bool* lost);

struct Front;
// The fingerprint of analysed frames, as ExtractAudioFront makes it: status 1 and its bytes, or
// -1 when too few words result.
Front AudioFrontFromFrames(CMFCC& mfcc, const std::vector<CMFCC::FrameEnergies>& frames);

// The fingerprint bytes for `words`: K, the words, 512 zero bytes; all little-endian.
std::vector<uint8_t> AudioFingerprintBytes(const std::vector<uint32_t>& words);

}  // namespace media

#endif
