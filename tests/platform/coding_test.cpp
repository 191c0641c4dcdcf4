/*
 * Tests the fixed-width and length-prefixed encoders together with ByteReader, which reads their
 * output back. Values are written to a buffer, compared with the exact bytes expected, and read in
 * the order they were written. The other tests follow the reader's state through short input,
 * empty input and strings without a terminator.
 */
#include "platform/coding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::ByteReader;

// A template, so that the same calls fill a vector and a string. The reads in the first test must
// keep this order.
template <typename Bytes>
void PutSample(Bytes* o) {
    platform::PutFixed32(o, 0x04030201u);
    platform::PutFixedInt32(o, -2);
    platform::PutFixed64(o, 0x0807060504030201ull);
    platform::PutFloat32(o, 1.0f);
}

TEST(Coding, FixedWidthValuesAreLittleEndianInBothBufferKinds) {
    std::vector<uint8_t> v;
    std::string s;
    PutSample(&v);
    PutSample(&s);
    const std::vector<uint8_t> want = {1, 2, 3, 4, 0xfe, 0xff, 0xff, 0xff, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0x80, 0x3f};
    EXPECT_EQ(v, want);
    EXPECT_EQ(std::vector<uint8_t>(s.begin(), s.end()), want);

    ByteReader r(s);
    uint32_t u32 = 0;
    int32_t i32 = 0;
    uint64_t u64 = 0;
    // The float is read back as its raw bits; 1.0f is 0x3f800000.
    uint32_t bits = 0;
    ASSERT_TRUE(r.U32(&u32) && r.I32(&i32) && r.U64(&u64) && r.U32(&bits));
    EXPECT_EQ(u32, 0x04030201u);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u64, 0x0807060504030201ull);
    EXPECT_EQ(bits, 0x3f800000u);
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(platform::DecodeFixedInt32(&want[4]), -2);
}

TEST(Coding, LengthPrefixedRoundTripsAndALyingLengthFails) {
    std::string m;
    // The explicit length keeps the NUL inside the string; from the bare literal, std::string
    // would stop at "a".
    platform::PutLengthPrefixed(&m, std::string("a\0b", 3));
    platform::PutLengthPrefixed(&m, "");
    ByteReader r(m);
    // Filled beforehand, so that an empty b shows it was really overwritten.
    std::string a = "x", b = "x";
    ASSERT_TRUE(r.LengthPrefixed(&a) && r.LengthPrefixed(&b));
    EXPECT_EQ(a, std::string("a\0b", 3));
    EXPECT_EQ(b, "");
    EXPECT_TRUE(r.AtEnd());

    std::string lying;
    // Added to the 4 bytes already read, this length would wrap to 3 in 32 bits and seem to fit.
    platform::PutFixed32(&lying, 0xffffffffu);  // far more than follows
    lying += "abc";
    ByteReader l(lying);
    std::string out = "kept";
    EXPECT_FALSE(l.LengthPrefixed(&out));
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(l.failed());
}

// A read past the end fails, stores nothing, and every later read fails even when it would fit.
TEST(Coding, AReadPastTheEndLeavesTheReaderFailed) {
    // After the first U32 two bytes are left, too few for the cases that follow and with no NUL
    // among them.
    const uint8_t bytes[6] = {1, 0, 0, 0, 9, 9};
    struct Case {
        const char* what;
        // Returns true if the read succeeded or changed its output, so one EXPECT_FALSE covers
        // both.
        bool (*read)(ByteReader*);
    } cases[] = {
        {"u64",
         [](ByteReader* r) {
             uint64_t v = 7;
             return r->U64(&v) || v != 7;
         }},
        {"copy",
         [](ByteReader* r) {
             uint8_t v[3] = {7, 7, 7};
             return r->Copy(v, 3) || v[0] != 7;
         }},
        {"fixed",
         [](ByteReader* r) {
             std::string v = "k";
             return r->Fixed(3, &v) || v != "k";
         }},
        {"skip", [](ByteReader* r) { return r->Skip(3); }},
        {"nul-terminated",
         [](ByteReader* r) {
             std::string v = "k";
             return r->NulTerminated(&v) || v != "k";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteReader r(bytes, sizeof bytes);
        uint32_t first = 0;
        ASSERT_TRUE(r.U32(&first));
        EXPECT_EQ(first, 1u);
        EXPECT_FALSE(c.read(&r));
        EXPECT_TRUE(r.failed());
        EXPECT_FALSE(r.AtEnd());
        // A skip of nothing fails too once the reader has failed, though it succeeds on a fresh
        // empty reader.
        EXPECT_FALSE(r.Skip(0));
        EXPECT_FALSE(r.Skip(2));  // two bytes are still there, but the reader has failed
        EXPECT_EQ(r.Left(), 2u);
    }
    ByteReader empty(nullptr, 0);
    EXPECT_TRUE(empty.Skip(0));
    EXPECT_TRUE(empty.AtEnd());
    std::string none;
    // Without a NUL there is not even an empty string to read.
    EXPECT_FALSE(ByteReader(nullptr, 0).NulTerminated(&none));
}

// A string ends at its NUL, which is read with it; what follows stays for the next read.
TEST(Coding, NulTerminatedStringsEndAtTheirNul) {
    const uint8_t bytes[] = {'a', 'b', 0, 0, 'c'};
    ByteReader r(bytes, sizeof bytes);
    std::string a, empty, c;
    EXPECT_TRUE(r.NulTerminated(&a));
    EXPECT_TRUE(r.NulTerminated(&empty));
    EXPECT_EQ(a, "ab");
    EXPECT_EQ(empty, "");
    EXPECT_EQ(r.Left(), 1u);
    EXPECT_FALSE(r.NulTerminated(&c));  // no NUL after "c"
    EXPECT_EQ(c, "");
}

}  // namespace
