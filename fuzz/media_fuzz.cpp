// The media module on arbitrary file bytes: the file type, the duration and both fingerprints.
// The first byte picks what runs, so that slow decodes do not run on every input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_temp.h"
#include "media/media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t plan = data[0];
    const std::string path = fuzz::WriteInput("media", data + 1, size - 1);
    const int32_t type = media::GetMediaFiletype(path.c_str());
    media::GetMediaDuration(path.c_str());
    const int32_t start = plan >> 4 & 3;
    const int32_t length = 1 + (plan >> 6);
    if ((plan & 3) != 2 && type == 1) {
        const media::Front f = media::ExtractVideoFront(path.c_str(), start, length * 5);
        if (f.status != 1 && !f.bytes.empty()) __builtin_trap();
        if (f.status == 1 && (f.bytes.size() < 52 || (f.bytes.size() - 52) % 16 != 0)) __builtin_trap();
    }
    if ((plan & 3) != 1 && type >= 1) {
        const media::Front f = media::ExtractAudioFront(path.c_str(), start, length * 5);
        if (f.status != 1 && !f.bytes.empty()) __builtin_trap();
        if (f.status == 1 && (f.bytes.size() < 516 || (f.bytes.size() - 516) % 4 != 0)) __builtin_trap();
    }
    return 0;
}
