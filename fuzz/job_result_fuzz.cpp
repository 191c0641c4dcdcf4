// A job's result text as the runner decodes it: hex, then the integer and feature layouts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jobs/hex.h"
#include "jobs/job_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> bytes;
    if (jobs::HexDecode(text, &bytes) && jobs::HexEncode(bytes) != text) __builtin_trap();
    jobs::DecodeIntResult(text);
    if (auto feature = jobs::DecodeFeatureResult(text)) {
        if (feature->size != static_cast<int32_t>(feature->bytes.size())) __builtin_trap();
    }
    // The executor's side of the same bytes: job arguments.
    jobs::DecodePathArgs(bytes);
    jobs::DecodeRangeArgs(bytes);
    jobs::DecodeThreeStrings(bytes);
    const std::vector<uint8_t> raw(data, data + size);
    jobs::DecodePathArgs(raw);
    jobs::DecodeRangeArgs(raw);
    jobs::DecodeThreeStrings(raw);
    return 0;
}
