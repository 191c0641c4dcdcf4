/*
 * Converts fingerprints between the wire layout, the in-memory vectors and the compact registry
 * bytes. On the wire, all a values of a video fingerprint come before all b values; in memory and
 * when packed, the two halves of a sample sit side by side. Parse and Unpack functions check
 * lengths before touching *out, so refused input leaves it unchanged. Packed bytes carry no count:
 * their length alone gives the number of samples or words.
 */
#include "tools/ostrel-refserver/fingerprint.h"

#include "tools/ostrel-refserver/protocol.h"

namespace refserver {

namespace {

uint64_t ReadBytes64(const uint8_t* p) { return platform::DecodeFixed64(p); }

void AppendBytes64(std::string& out, uint64_t v) { AppendLe64(out, v); }

}  // namespace

bool ParseVideoFront(const uint8_t* data, size_t size, VideoPrint* out) {
    if (size < kVideoHeaderBytes) return false;
    if (ReadLe32(data) != kVideoMagic || ReadLe32(data + 4) != kVideoVersion) return false;
    int32_t n = ReadLe32(data + 8);
    // Dividing the bytes that remain bounds n before it is multiplied: 84 bytes leave 32 after the
    // header, so n may be at most 2.
    if (n < 0 || size_t(n) > (size - kVideoHeaderBytes) / kVideoSampleBytes) return false;
    if (kVideoHeaderBytes + kVideoSampleBytes * size_t(n) != size) return false;
    out->samples.resize(size_t(n));
    const uint8_t* a = data + kVideoHeaderBytes;
    // With n = 2, block a starts at byte 52 and block b at byte 68.
    const uint8_t* b = a + 8 * size_t(n);
    for (size_t i = 0; i < size_t(n); ++i) {
        out->samples[i].a = ReadBytes64(a + 8 * i);
        out->samples[i].b = ReadBytes64(b + 8 * i);
    }
    return true;
}

bool ParseAudioFront(const uint8_t* data, size_t size, AudioPrint* out) {
    if (size < 4 + kAudioReservedBytes) return false;
    int32_t k = ReadLe32(data);
    if (k < 0 || size_t(k) > (size - 4 - kAudioReservedBytes) / 4) return false;
    // Three words need exactly 4 + 12 + 512 = 528 bytes; the reserved tail must be present, but
    // its content is not examined.
    if (4 + 4 * size_t(k) + kAudioReservedBytes != size) return false;
    out->words.resize(size_t(k));
    for (size_t i = 0; i < size_t(k); ++i) out->words[i] = uint32_t(ReadLe32(data + 4 + 4 * i));
    return true;
}

std::string PackVideo(const VideoPrint& p) {
    std::string out;
    out.reserve(p.samples.size() * kVideoSampleBytes);
    for (const auto& s : p.samples) {
        AppendBytes64(out, s.a);
        AppendBytes64(out, s.b);
    }
    return out;
}

bool UnpackVideo(const std::vector<uint8_t>& bytes, VideoPrint* out) {
    if (bytes.size() % kVideoSampleBytes != 0) return false;
    out->samples.resize(bytes.size() / kVideoSampleBytes);
    for (size_t i = 0; i < out->samples.size(); ++i) {
        out->samples[i].a = ReadBytes64(bytes.data() + 16 * i);
        out->samples[i].b = ReadBytes64(bytes.data() + 16 * i + 8);
    }
    return true;
}

std::string PackAudio(const AudioPrint& p) {
    std::string out;
    out.reserve(p.words.size() * 4);
    for (uint32_t w : p.words) AppendLe32(out, int32_t(w));
    return out;
}

bool UnpackAudio(const std::vector<uint8_t>& bytes, AudioPrint* out) {
    if (bytes.size() % 4 != 0) return false;
    out->words.resize(bytes.size() / 4);
    for (size_t i = 0; i < out->words.size(); ++i) out->words[i] = uint32_t(ReadLe32(bytes.data() + 4 * i));
    return true;
}

std::string BuildVideoFront(const VideoPrint& p) {
    std::string out;
    AppendLe32(out, kVideoMagic);
    AppendLe32(out, kVideoVersion);
    AppendLe32(out, int32_t(p.samples.size()));
    // The three fields above fill 12 bytes, so 40 zero bytes complete the header; ParseVideoFront
    // does not read them.
    out.append(kVideoHeaderBytes - 12, '\0');
    for (const auto& s : p.samples) AppendBytes64(out, s.a);
    for (const auto& s : p.samples) AppendBytes64(out, s.b);
    return out;
}

std::string BuildAudioFront(const AudioPrint& p) {
    std::string out;
    AppendLe32(out, int32_t(p.words.size()));
    for (uint32_t w : p.words) AppendLe32(out, int32_t(w));
    out.append(kAudioReservedBytes, '\0');
    return out;
}

}  // namespace refserver
