/*
 * Checks the two mappings from a server code to the verdict in the result record, as plain calls
 * without a connection. Both take the selector, 1 for video and 2 for audio, and a fallback code
 * that comes back when nothing applies.
 */
#include "api/feature_check.h"

#include <gtest/gtest.h>

#include "api/answer.h"

namespace {

TEST(FeatureVerdict, ServerCodesByConnection) {
    using api::kAudioCodeBase;
    using api::kFeatureMatch;
    using api::kFeaturePass;
    using api::kFeaturePassOther;
    // Differs from the verdicts expected in the other rows, so a row that expects it proves the
    // record's code was left alone.
    constexpr int32_t kParsed = 77;  // what the parser left in the record
    struct Case {
        int32_t rc;
        int32_t selector;
        int32_t code;
    } cases[] = {
        {kFeatureMatch, 1, OSTREL_VERDICT_VIDEO_MATCH},
        {kFeaturePass, 1, OSTREL_VERDICT_VIDEO_PASS},
        {kFeaturePassOther, 1, OSTREL_VERDICT_VIDEO_PASS},
        {kAudioCodeBase + kFeatureMatch, 2, OSTREL_VERDICT_AUDIO_MATCH},
        {kAudioCodeBase + kFeaturePass, 2, OSTREL_VERDICT_AUDIO_PASS},
        {kAudioCodeBase + kFeaturePassOther, 2, OSTREL_VERDICT_AUDIO_PASS},
        {kFeaturePass, 2, kParsed},
        {kAudioCodeBase + kFeatureMatch, 1, kParsed},
        {300, 1, kParsed},
        {0, 2, kParsed},
        {-7, 1, kParsed},  // a negative code without a message matches nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(api::FeatureVerdictCode(c.rc, c.selector, kParsed), c.code) << c.rc << "/" << c.selector;
}

TEST(FeatureVerdict, NotJudgedPassesOnTheServerThatSaidSo) {
    EXPECT_EQ(api::FeatureNotJudgedCode(1, 0), OSTREL_VERDICT_VIDEO_PASS);
    EXPECT_EQ(api::FeatureNotJudgedCode(2, 0), OSTREL_VERDICT_AUDIO_PASS);
    // Selector 5 names neither connection, so the fallback 9 comes back.
    EXPECT_EQ(api::FeatureNotJudgedCode(5, 9), 9);
}

}  // namespace
