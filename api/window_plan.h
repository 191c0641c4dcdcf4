// Where the feature check cuts its fingerprint windows out of a file: two video windows of 20 s
// and two audio windows of 45 s, a quarter of the duration apart, and the range of durations
// worth fingerprinting at all.
#ifndef OSTREL_API_WINDOW_PLAN_H
#define OSTREL_API_WINDOW_PLAN_H

#include <cstdint>

#include "jobs/job_kinds.h"

namespace api {

// Shorter files carry too little to match; longer ones (23 h) are not real media.
constexpr int32_t kMinFeatureDurationS = 20;
constexpr int32_t kMaxFeatureDurationS = 82800;

constexpr int32_t kVideoWindowS = jobs::kVideoFrontLengthS;
constexpr int32_t kAudioWindowS = jobs::kAudioFrontLengthS;
constexpr int kWindowsPerKind = 2;

// Long files skip their openings (titles, intros): the first window starts this far in.
constexpr int32_t kVideoLateStartS = 300;
constexpr int32_t kVideoLateFromDurationS = 320;
constexpr int32_t kAudioLateStartS = 180;
constexpr int32_t kAudioLateFromDurationS = 225;

struct WindowPlan {
    int32_t video_start[kWindowsPerKind];
    int32_t audio_start[kWindowsPerKind];
};

// One unsigned comparison, so that negative durations (a failed probe) fall outside too.
bool FeatureDurationInRange(int32_t duration_s);

// Windows are not clipped to the duration; a window may run past the end of the file.
WindowPlan PlanWindows(int32_t duration_s);

}  // namespace api

#endif
