// What one handle's checks run with: the jobs' settings, how many fingerprint windows run at once
// and the waits of the server link. OstrelAPINew reads them from the environment once; the check
// flows take them from the handle, never from process-wide state, so tests give a handle their own.
#ifndef OSTREL_API_SETTINGS_H
#define OSTREL_API_SETTINGS_H

#include "api/waits.h"
#include "jobs/job_settings.h"

namespace api {

struct Settings {
    jobs::JobSettings jobs;
    // Windows a check runs at once (0: one per processor); see WindowParallelism.
    int window_parallelism = 0;
    // Copied into both connections of a handle made with these settings.
    Waits waits = ShippedWaits();
};

// The shipped settings with the jobs' part as the environment gives it now.
Settings SettingsFromEnvironment();

}  // namespace api

#endif
