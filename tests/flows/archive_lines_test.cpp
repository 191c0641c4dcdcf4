/*
 * Pins down how ParseArchiveHashLines turns the text of a hash answer into records, with no server
 * or job involved. Each non-empty line gives one record, and the flag decides whether its first
 * column is read as a number or kept as text.
 */
#include "api/archive_check.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ArchiveHashLines, VideoLinesBecomeMatchRecords) {
    const auto r = api::ParseArchiveHashLines("17\t3\n\n42\t1\n", false);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].code, 1);
    EXPECT_EQ(r[0].id, 17);
    EXPECT_EQ(r[0].set, 3);
    EXPECT_STREQ(r[0].audio_id, "");
    EXPECT_EQ(r[1].id, 42);
    EXPECT_EQ(r[1].set, 1);
}

TEST(ArchiveHashLines, MissingNumbersReadAsZero) {
    // A number ends at the first character that does not fit, and one too large is held at
    // INT32_MAX.
    struct Case {
        const char* msg;
        int32_t id;
        int32_t set;
    } cases[] = {
        {"abc", 0, 0}, {"5", 5, 0}, {"5\tx", 5, 0}, {"-4\t-9", -4, -9}, {"99999999999\t1", INT32_MAX, 1},
    };
    for (const auto& c : cases) {
        const auto r = api::ParseArchiveHashLines(c.msg, false);
        ASSERT_EQ(r.size(), 1u) << c.msg;
        EXPECT_EQ(r[0].id, c.id) << c.msg;
        EXPECT_EQ(r[0].set, c.set) << c.msg;
    }
}

TEST(ArchiveHashLines, AudioLinesKeepTheIdTextCutToTheRecord) {
    const std::string long_id(40, 'Z');
    const auto r = api::ParseArchiveHashLines("A0001\t7\n" + long_id + "\t2", true);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].code, 2);
    EXPECT_EQ(r[0].id, 0);
    EXPECT_STREQ(r[0].audio_id, "A0001");
    EXPECT_EQ(r[0].set, 7);
    // Only 31 of the 40 characters are kept, yet the number after them is still read.
    EXPECT_EQ(std::string(r[1].audio_id), long_id.substr(0, 31));
    EXPECT_EQ(r[1].set, 2);
}

TEST(ArchiveHashLines, EmptyMessageAndTextAfterANulGiveNothing) {
    EXPECT_TRUE(api::ParseArchiveHashLines("", false).empty());
    EXPECT_TRUE(api::ParseArchiveHashLines("\n\n", true).empty());
    // The length 9 carries the text past the NUL into the string, and splitting the literal keeps
    // "\0" from swallowing the 3 as an octal digit.
    EXPECT_EQ(api::ParseArchiveHashLines(std::string("1\t2\n\0"
                                                     "3\t4",
                                                     9),
                                         false)
                  .size(),
              1u);
}

}  // namespace
