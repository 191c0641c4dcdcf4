// The site configuration string as OstrelAPIInit reads it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "api/site_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // stops at a zero byte
    api::SiteConfig config;
    std::string error;
    if (api::ParseSiteConfig(text.c_str(), &config, &error)) {
        // Whatever was accepted must keep both addresses terminated and every field in range.
        if (std::memchr(config.video_ip, 0, sizeof config.video_ip) == nullptr) __builtin_trap();
        if (std::memchr(config.audio_ip, 0, sizeof config.audio_ip) == nullptr) __builtin_trap();
        if (config.ospid < 0 || config.ospid > 9999) __builtin_trap();
        if (config.apitype < 0 || config.apitype > 3) __builtin_trap();
        if (config.video_port < 0 || config.video_port > 65535) __builtin_trap();
        if (config.audio_port < 0 || config.audio_port > 65535) __builtin_trap();
    }
    return 0;
}
