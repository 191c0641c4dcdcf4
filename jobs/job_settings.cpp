/*
 * Reads the job server switch and the unpack limit from the environment, and keeps one cached copy
 * for the process.
 */
#include "jobs/job_settings.h"

#include <cstdlib>
#include <cstring>

#include "jobs/job_kinds.h"

namespace jobs {

uint64_t UnpackLimitSetting() {
    const char* text = std::getenv(kMaxUnpackBytesEnv);
    // The first character must be a digit because strtoull would also take spaces and a sign,
    // turning -1 into a huge limit.
    if (text == nullptr || text[0] < '0' || text[0] > '9') return limits::kDefaultMaxUnpackBytes;
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(text, &end, 10);
    // Text left after the digits, as in 10G, gives the default too.
    return end != nullptr && *end == '\0' ? bytes : limits::kDefaultMaxUnpackBytes;
}

JobSettings JobSettingsFromEnvironment() {
    JobSettings settings;
    const char* server = std::getenv(kJobServerEnv);
    settings.job_server = server == nullptr || std::strcmp(server, "0") != 0;
    settings.max_unpack_bytes = UnpackLimitSetting();
    return settings;
}

const JobSettings& DefaultJobSettings() {
    static const JobSettings settings = JobSettingsFromEnvironment();
    return settings;
}

}  // namespace jobs
