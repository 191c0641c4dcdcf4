/*
 * Overrides only the jobs' settings; the other fields keep their in-class defaults.
 */
#include "api/settings.h"

namespace api {

Settings SettingsFromEnvironment() {
    Settings settings;
    settings.jobs = jobs::JobSettingsFromEnvironment();
    return settings;
}

}  // namespace api
