// The answer message that fills a result record, for both servers and every return code.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "api/answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const int32_t selector = data[0] % 4;
    int32_t code;
    std::memcpy(&code, data + 1, sizeof code);
    const std::string message(reinterpret_cast<const char*>(data + 5), size - 5);
    OstrelResult record{};
    api::ParseAnswer(selector, message.c_str(), &record);
    if (std::memchr(record.audio_id, 0, sizeof record.audio_id) == nullptr) __builtin_trap();
    api::MapCheckByKey(selector, code, &record);
    api::MapCheckByHash(selector, code, &record);
    return 0;
}
