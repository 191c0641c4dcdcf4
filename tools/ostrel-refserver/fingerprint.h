// The two fingerprint layouts as the server reads them from a feature request or a job result:
// a video fingerprint is a sequence of 128-bit samples (block A and block B of one sample side by
// side), an audio fingerprint a sequence of 32-bit words. Parsing checks every size against the
// bytes actually present.
#ifndef OSTREL_TOOLS_REFSERVER_FINGERPRINT_H
#define OSTREL_TOOLS_REFSERVER_FINGERPRINT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace refserver {

constexpr int32_t kVideoMagic = -4660;  // 0xFFFFEDCC
constexpr int32_t kVideoVersion = 2;
constexpr size_t kVideoHeaderBytes = 52;
constexpr size_t kVideoSampleBytes = 16;
constexpr size_t kAudioReservedBytes = 512;

struct VideoSample {
    uint64_t a = 0;  // block A bytes, first byte in the low bits
    uint64_t b = 0;  // block B bytes
};

struct VideoPrint {
    std::vector<VideoSample> samples;
};

struct AudioPrint {
    std::vector<uint32_t> words;
};

// Whole video fingerprint (52-byte header, blocks A and B): false when the size, magic, version or
// sample count do not agree.
bool ParseVideoFront(const uint8_t* data, size_t size, VideoPrint* out);
// Whole audio fingerprint (count, words, 512 reserved bytes).
bool ParseAudioFront(const uint8_t* data, size_t size, AudioPrint* out);

// Compact forms kept in the registry: 16 bytes per sample, 4 per word, little-endian.
std::string PackVideo(const VideoPrint& p);
bool UnpackVideo(const std::vector<uint8_t>& bytes, VideoPrint* out);
std::string PackAudio(const AudioPrint& p);
bool UnpackAudio(const std::vector<uint8_t>& bytes, AudioPrint* out);

// Builders of the wire layouts, for tests and tools that make fingerprints by hand.
std::string BuildVideoFront(const VideoPrint& p);
std::string BuildAudioFront(const AudioPrint& p);

}  // namespace refserver

#endif
