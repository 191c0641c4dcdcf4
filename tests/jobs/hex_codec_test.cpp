/*
 * Pins down the text in which jobs receive arguments and return results: bytes as lower-case hex,
 * strings ended by a NUL, integers as four bytes with the lowest first. The hex functions form the
 * lower layer, and the codec tests build on them to look at raw bytes or shorten them. Literal
 * strings are compared besides round trips, because a change made to encoder and decoder alike
 * would pass a round trip and still break the format.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "jobs/hex.h"
#include "jobs/job_codec.h"

namespace {

TEST(Hex, DecodeTable) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<uint8_t> bytes;
        bool any_case_ok;  // HexDecodeAnyCase differs only where upper case is involved
    };
    const Case cases[] = {
        {"", true, {}, true},
        {"0a", true, {0x0a}, true},
        {"0A", false, {}, true},    // upper case is rejected
        {"abc", false, {}, false},  // odd length
        {"0g", false, {}, false},
        {"0G", false, {}, false},
        {"ff00", true, {0xff, 0x00}, true},
        {"Ff00", false, {}, true},
        {"01000000", true, {1, 0, 0, 0}, true},
        {"zz", false, {}, false},
        {" 0", false, {}, false},
    };
    for (const Case& c : cases) {
        // Starts with contents, so the comparison below also shows that a failed decode empties
        // the output and a good one replaces it instead of appending.
        std::vector<uint8_t> out = {9, 9};
        EXPECT_EQ(jobs::HexDecode(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
        std::vector<uint8_t> any = {9, 9};
        EXPECT_EQ(jobs::HexDecodeAnyCase(c.text, &any), c.any_case_ok) << c.text;
        // The strict decoder serves as reference: "Ff00" read in either case must equal "ff00"
        // read strictly, the bytes ff 00.
        if (c.any_case_ok) {
            std::string lower(c.text);
            for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            std::vector<uint8_t> expected;
            ASSERT_TRUE(jobs::HexDecode(lower, &expected));
            EXPECT_EQ(any, expected) << c.text;
        } else {
            EXPECT_TRUE(any.empty()) << c.text;
        }
    }
}

TEST(Hex, EncodesEveryByteLowerCaseHighNibbleFirst) {
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    const std::string text = jobs::HexEncode(all);
    ASSERT_EQ(text.size(), 512u);
    EXPECT_EQ(text.substr(0, 8), "00010203");
    // Byte i starts at character 2 * i, so character 504 begins byte 252, which is fc.
    EXPECT_EQ(text.substr(504), "fcfdfeff");
    std::vector<uint8_t> back;
    ASSERT_TRUE(jobs::HexDecode(text, &back));
    EXPECT_EQ(back, all);
    // A null pointer is allowed when the length is zero.
    EXPECT_EQ(jobs::HexEncode(nullptr, 0), "");
}

TEST(JobCodec, IntegersAreLittleEndian) {
    EXPECT_EQ(jobs::EncodeIntResult(1), "01000000");
    // -2 is 0xfffffffe, so its low byte fe comes first.
    EXPECT_EQ(jobs::EncodeIntResult(-2), "feffffff");
    EXPECT_EQ(jobs::EncodeIntResult(95), "5f000000");
    EXPECT_EQ(jobs::DecodeIntResult("5f000000"), 95);
    EXPECT_EQ(jobs::DecodeIntResult("feffffffaabb"), -2);  // the first four bytes
    // Three bytes are too few for an integer.
    EXPECT_FALSE(jobs::DecodeIntResult("5f0000"));
    EXPECT_FALSE(jobs::DecodeIntResult("5F000000"));
}

TEST(JobCodec, FeatureResults) {
    auto bare = jobs::DecodeFeatureResult("01000000");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 1);
    // A status with nothing after it is a complete result, and its size reads as 0.
    EXPECT_EQ(bare->size, 0);
    auto full = jobs::DecodeFeatureResult(jobs::EncodeFeatureResult(1, {7, 8, 9}));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size, 3);
    EXPECT_EQ(full->bytes, (std::vector<uint8_t>{7, 8, 9}));
    // An empty feature is encoded as the status alone, with no size word after it.
    EXPECT_EQ(jobs::EncodeFeatureResult(-2, {}), "feffffff");
    EXPECT_FALSE(jobs::DecodeFeatureResult(""));
    EXPECT_FALSE(jobs::DecodeFeatureResult("010000"));
}

TEST(JobCodec, ArgumentLayouts) {
    EXPECT_EQ(jobs::EncodePathArgs("/a"), "2f6100");
    // Path length plus 9 bytes for a range.
    const std::string range = jobs::EncodeRangeArgs("/a", 30, -1);
    // The path and its NUL take 3 bytes and the two integers 8, so 11 in all; 30 is 0x1e.
    EXPECT_EQ(range,
              "2f6100"
              "1e000000"
              "ffffffff");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(jobs::HexDecode(range, &bytes));
    auto args = jobs::DecodeRangeArgs(bytes);
    ASSERT_TRUE(args);
    EXPECT_EQ(args->path, "/a");
    EXPECT_EQ(args->first, 30);
    EXPECT_EQ(args->second, -1);
    // Leaves the second integer with three bytes, which must refuse the whole set of arguments.
    bytes.pop_back();
    EXPECT_FALSE(jobs::DecodeRangeArgs(bytes));

    ASSERT_TRUE(jobs::HexDecode(jobs::EncodeThreeStrings("1_2", "", "/z"), &bytes));
    auto three = jobs::DecodeThreeStrings(bytes);
    ASSERT_TRUE(three);
    // An empty string in the middle keeps its place as a lone NUL.
    EXPECT_EQ(*three, (std::vector<std::string>{"1_2", "", "/z"}));
    // Takes away the last string's NUL; a string that merely runs to the end of the data is not
    // accepted.
    bytes.pop_back();
    EXPECT_FALSE(jobs::DecodeThreeStrings(bytes));
    EXPECT_FALSE(jobs::DecodePathArgs({'/', 'a'}));
    // A path ends at its NUL, and the bytes after it are ignored.
    EXPECT_EQ(jobs::DecodePathArgs({'/', 'a', 0, 'b'}), "/a");
}

// Every window of a stream in one job: the arguments, and a result whose entries are checked
// against the bytes present.
TEST(JobCodec, WindowsArgumentsAndResults) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(jobs::HexDecode(jobs::EncodeWindowsArgs({"/a", 3, 2, 10, 20}), &bytes));
    auto args = jobs::DecodeWindowsArgs(bytes);
    ASSERT_TRUE(args);
    EXPECT_EQ(args->path, "/a");
    EXPECT_EQ(args->first, 3);
    EXPECT_EQ(args->stride, 2);
    EXPECT_EQ(args->count, 10);
    EXPECT_EQ(args->length, 20);
    EXPECT_EQ(args->renders, jobs::kPlainRendering);
    EXPECT_EQ(bytes.size(), 3u + 16u);  // the plain job's layout, with no rendering word
    bytes.pop_back();
    EXPECT_FALSE(jobs::DecodeWindowsArgs(bytes));
    // Renderings other than the plain one alone travel as a fifth word; a cut one is refused.
    ASSERT_TRUE(jobs::HexDecode(jobs::EncodeWindowsArgs({"/a", 3, 2, 10, 20, 7}), &bytes));
    // The same layout with one more word: 3 + 20 = 23 bytes.
    args = jobs::DecodeWindowsArgs(bytes);
    ASSERT_TRUE(args);
    EXPECT_EQ(args->renders, 7);
    EXPECT_EQ(jobs::WindowSetCount(7), 3);
    // Counts the bits set: 6 is binary 110, so two sets, and the plain one need not be among them.
    EXPECT_EQ(jobs::WindowSetCount(6), 2);
    EXPECT_EQ(jobs::WindowSetCount(jobs::kPlainRendering), 1);
    // 22 bytes fit neither the layout of 19 nor that of 23, so the remainder is not dropped to
    // fall back to the plain rendering.
    bytes.pop_back();
    EXPECT_FALSE(jobs::DecodeWindowsArgs(bytes));

    jobs::WindowsResult r;
    r.status = 1;
    r.windows.resize(3);
    r.windows[0].status = 1;
    r.windows[0].bytes = {1, 2, 3};
    r.windows[1].status = -2;
    r.windows[2].status = 1;
    r.windows[2].bytes = {9};
    r.alone = {false, true, false};
    const std::string text = jobs::EncodeWindowsResult(r);
    auto back = jobs::DecodeWindowsResult(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, 1);
    ASSERT_EQ(back->windows.size(), 3u);
    EXPECT_EQ(back->windows[0].bytes, (std::vector<uint8_t>{1, 2, 3}));
    // The size was never set above; it comes from the number of bytes encoded.
    EXPECT_EQ(back->windows[0].size, 3);
    EXPECT_EQ(back->windows[1].status, -2);
    EXPECT_EQ(back->alone, (std::vector<bool>{false, true, false}));
    // An entry cut short, or one claiming more bytes than follow, refuses the whole result.
    EXPECT_FALSE(jobs::DecodeWindowsResult(text.substr(0, text.size() - 2)));
    // The last four bytes are 2147483647 here and -1 in the next line, with nothing after them.
    // Neither a huge nor a negative size may get through the check.
    EXPECT_FALSE(jobs::DecodeWindowsResult("010000000100000000ffffff7f"));
    EXPECT_FALSE(jobs::DecodeWindowsResult("010000000100000000ffffffff"));
    // A status alone, without windows, is a valid result, so a job that failed can still be
    // decoded.
    EXPECT_TRUE(jobs::DecodeWindowsResult("00000000"));
}

}  // namespace
