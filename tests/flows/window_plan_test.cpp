/*
 * Checks api::FeatureDurationInRange and api::PlanWindows against fixed tables that step across
 * each boundary.
 */
#include "api/window_plan.h"

#include <climits>

#include <gtest/gtest.h>

namespace {

TEST(WindowPlan, DurationRangeBoundaries) {
    struct Case {
        int32_t d;
        bool in;
    } cases[] = {
        {19, false}, {20, true},  {82800, true},    {82801, false},
        {0, false},  {-1, false}, {INT_MIN, false}, {INT_MAX, false},
    };
    for (const auto& c : cases) EXPECT_EQ(api::FeatureDurationInRange(c.d), c.in) << c.d;
}

TEST(WindowPlan, StartsAQuarterApartAndSkipOpeningsOfLongFiles) {
    struct Case {
        // The second start lies d/4, rounded down, after the first. At 319 video starts at 0 and
        // 79; at 320 the first start moves to 300, giving 300 + 80 = 380. Audio moves to 180 from
        // 225 on: 180 + 56 = 236.
        int32_t d;
        int32_t v0, v1, a0, a1;
    } cases[] = {
        {20, 0, 5, 0, 5},
        {100, 0, 25, 0, 25},
        {224, 0, 56, 0, 56},
        {225, 0, 56, 180, 236},
        {319, 0, 79, 180, 259},
        {320, 300, 380, 180, 260},
        {82800, 300, 21000, 180, 20880},
    };
    for (const auto& c : cases) {
        const api::WindowPlan p = api::PlanWindows(c.d);
        EXPECT_EQ(p.video_start[0], c.v0) << c.d;
        EXPECT_EQ(p.video_start[1], c.v1) << c.d;
        EXPECT_EQ(p.audio_start[0], c.a0) << c.d;
        EXPECT_EQ(p.audio_start[1], c.a1) << c.d;
    }
}

}  // namespace
