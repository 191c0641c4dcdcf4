/*
 * Tests a duration and spaces the window starts, keeping no state.
 */
#include "api/window_plan.h"

namespace api {

bool FeatureDurationInRange(int32_t duration_s) {
    // 19 wraps to 4294967295 and fails; 82800 gives 82780, the bound itself, and passes.
    return static_cast<uint32_t>(duration_s) - static_cast<uint32_t>(kMinFeatureDurationS) <=
           static_cast<uint32_t>(kMaxFeatureDurationS - kMinFeatureDurationS);
}

WindowPlan PlanWindows(int32_t duration_s) {
    // Whole seconds only: 1003 gives step 250, video starts 300 and 550, audio 180 and 430.
    const int32_t step = duration_s / 4;
    WindowPlan plan{};
    int32_t video = duration_s >= kVideoLateFromDurationS ? kVideoLateStartS : 0;
    int32_t audio = duration_s >= kAudioLateFromDurationS ? kAudioLateStartS : 0;
    for (int i = 0; i < kWindowsPerKind; ++i) {
        plan.video_start[i] = video;
        plan.audio_start[i] = audio;
        video += step;
        audio += step;
    }
    return plan;
}

}  // namespace api
