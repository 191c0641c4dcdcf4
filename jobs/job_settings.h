// What a caller of the jobs decides about them: which executor, how long they may wait at most,
// whether they fork from the job server, the unpack limit. Read from the environment once by the
// program's edge (the library's handle, a tool's main) and passed to every job; tests build their
// own value.
#ifndef OSTREL_JOBS_JOB_SETTINGS_H
#define OSTREL_JOBS_JOB_SETTINGS_H

#include <cstdint>
#include <string>

#include "platform/limits.h"

namespace jobs {

struct JobSettings {
    // The program jobs start; empty: FindTaskbay() as each job starts, so that $OSTREL_TASKBAY is
    // followed as it is then.
    std::string executor;
    // Every job waits at most this many ticks (0: each its own time-out).
    int32_t tick_cap = 0;
    // False when $OSTREL_JOB_SERVER is "0": every job is a spawned executor.
    bool job_server = true;
    // See UnpackLimitSetting.
    uint64_t max_unpack_bytes = limits::kDefaultMaxUnpackBytes;
};

// The settings as the environment gives them now: job_server and max_unpack_bytes from their
// variables, the executor left to the lookup, no cap.
JobSettings JobSettingsFromEnvironment();

// JobSettingsFromEnvironment() as it read on the first call; for programs that hold no settings of
// their own.
const JobSettings& DefaultJobSettings();

// The unpack limit in bytes: $OSTREL_MAX_UNPACK_BYTES (decimal) when it reads as a number, else
// limits::kDefaultMaxUnpackBytes. The executor inherits the same variable.
uint64_t UnpackLimitSetting();

}  // namespace jobs

#endif
