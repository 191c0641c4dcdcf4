/*
 * Takes the limit from the environment only when the whole text is decimal digits; "-1", " 5" or
 * "5k" gives the default.
 */
#include <cstdlib>

#include "jobs/jobs.h"
#include "platform/limits.h"

namespace jobs {

uint64_t UnpackLimitSetting() {
    const char* text = std::getenv(kMaxUnpackBytesEnv);
    if (text == nullptr || text[0] < '0' || text[0] > '9') return limits::kDefaultMaxUnpackBytes;
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(text, &end, 10);
    return end != nullptr && *end == '\0' ? bytes : limits::kDefaultMaxUnpackBytes;
}

}  // namespace jobs
