#include "tools/ostrel-refserver/probe.h"

namespace refserver {

namespace {
constexpr int32_t kVideoLateStart = 300, kVideoLateFrom = 320;
constexpr int32_t kAudioLateStart = 180, kAudioLateFrom = 225;
}  // namespace

std::vector<int32_t> ClientVideoStarts(int32_t d) {
    int32_t first = d >= kVideoLateFrom ? kVideoLateStart : 0;
    return {first, first + d / 4};
}

std::vector<int32_t> ClientAudioStarts(int32_t d) {
    int32_t first = d >= kAudioLateFrom ? kAudioLateStart : 0;
    return {first, first + d / 4};
}

Probe ProbeFile(FingerprintSource& source, const std::string& path) {
    Probe p;
    p.duration = source.Duration(path);
    if (p.duration <= 0) return p;
    for (int32_t s : ClientVideoStarts(p.duration)) {
        VideoPrint v;
        auto bytes = source.VideoWindow(path, s);
        if (bytes && ParseVideoFront(bytes->data(), bytes->size(), &v)) p.video.push_back(std::move(v));
    }
    for (int32_t s : ClientAudioStarts(p.duration)) {
        AudioPrint a;
        auto bytes = source.AudioWindow(path, s);
        if (bytes && ParseAudioFront(bytes->data(), bytes->size(), &a)) p.audio.push_back(std::move(a));
    }
    return p;
}

}  // namespace refserver
