/*
 * Pins how a server code and the selected connection together give a verdict. A code that arrives
 * on the other connection, such as 320 on selector 2, leaves the passed-in value unchanged.
 */
#include "api/feature_check.h"

#include <gtest/gtest.h>

namespace {

TEST(FeatureVerdict, ServerCodesByConnection) {
    // Differs from the verdicts 1 to 4, so an untouched record cannot be mistaken for a match.
    constexpr int32_t kParsed = 77;  // what the parser left in the record
    struct Case {
        int32_t rc;
        int32_t selector;
        int32_t code;
    } cases
        [] =
            {
                {310, 1, 1},       {320, 1, 3},     {330, 1, 3},       {10310, 2, 2},
                {10320, 2, 4},     {10330, 2, 4},   {320, 2, kParsed}, {10310, 1, kParsed},
                {300, 1, kParsed}, {0, 2, kParsed}, {-7, 1, kParsed},  // a negative code without a message matches nothing
            };
    for (const auto& c : cases)
        EXPECT_EQ(api::FeatureVerdictCode(c.rc, c.selector, kParsed), c.code) << c.rc << "/" << c.selector;
}

TEST(FeatureVerdict, NotJudgedPassesOnTheServerThatSaidSo) {
    EXPECT_EQ(api::FeatureNotJudgedCode(1, 0), 3);
    EXPECT_EQ(api::FeatureNotJudgedCode(2, 0), 4);
    // Selector 5 names neither connection, so the earlier code 9 is kept.
    EXPECT_EQ(api::FeatureNotJudgedCode(5, 9), 9);
}

}  // namespace
