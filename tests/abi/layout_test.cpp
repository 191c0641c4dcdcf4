// The report and result records cross the library boundary; the add-on and outside clients
// compile against the same header, so their layout is fixed.
#include <gtest/gtest.h>

#include <cstddef>

#include "ostrelapi.h"

TEST(Layout, ResultRecord) {
    EXPECT_EQ(sizeof(OstrelResult), 44u);
    EXPECT_EQ(offsetof(OstrelResult, code), 0u);
    EXPECT_EQ(offsetof(OstrelResult, id), 4u);
    EXPECT_EQ(offsetof(OstrelResult, audio_id), 8u);
    EXPECT_EQ(offsetof(OstrelResult, set), 40u);
}

TEST(Layout, Report) {
    EXPECT_EQ(sizeof(OstrelReport), 64u);
    EXPECT_EQ(offsetof(OstrelReport, count), 0u);
    EXPECT_EQ(offsetof(OstrelReport, filesize), 8u);
    EXPECT_EQ(offsetof(OstrelReport, united_hash), 16u);
    EXPECT_EQ(offsetof(OstrelReport, entries), 56u);
}
