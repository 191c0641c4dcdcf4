// File identity hashes: byte ranges, encodings, files that cannot be hashed, large sparse files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "api/file_hash.h"
#include "tests/api/test_env.h"

namespace {

// Reads the expected bytes independently of the code under test. The string is cut to what was
// really read, so a one-byte file asked for 10 MiB gives one byte, and an offset at or past the
// end gives an empty string.
std::string ReadRange(const std::string& path, uint64_t offset, uint64_t n) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(n, '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(n));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// 10 MiB, the most that one part hash covers.
constexpr uint64_t kWindow = 10485760;

}  // namespace

TEST(FileHash, PairOffsetsBySize) {
    struct Case {
        uint64_t size;
        uint64_t hash2_offset;
    };
    // Below 10 MiB the second hash starts at half the size, rounded down: 10485759 / 2 = 5242879.
    // From 10 MiB on it starts 10 MiB before the end, so 10485760 gives 0 and 10485761 gives 1.
    // The sizes sit on both sides of that switch.
    const Case cases[] = {
        {1, 0}, {2, 1}, {10485759, 5242879}, {10485760, 0}, {10485761, 1}, {15 * 1024 * 1024, 5 * 1024 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = apitest::WriteFile("pair_" + std::to_string(c.size), c.size, 7);
        char hash1[api::kPartHashBytes], hash2[api::kPartHashBytes];
        uint64_t size = 0;
        ASSERT_EQ(api::HashPair(path.c_str(), hash1, hash2, &size), 0);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(api::SecondHashOffset(c.size), c.hash2_offset);
        EXPECT_EQ(std::string(hash1), apitest::Base64Md5(ReadRange(path, 0, kWindow)));
        EXPECT_EQ(std::string(hash2), apitest::Base64Md5(ReadRange(path, c.hash2_offset, kWindow)));
        // An MD5 digest has 16 bytes, which Base64 turns into 24 characters, the last two being
        // padding.
        EXPECT_EQ(std::string(hash1).size(), 24u);
        EXPECT_EQ(std::string(hash1).substr(22), "==");
    }
}

TEST(FileHash, OffsetsAboveTwoGiB) {
    // 2147483648 - 10485760 = 2136997888, which is 0x7F600000. For larger sizes the offset stays
    // at that value and no longer follows the end of the file; the marker for an unreadable size
    // is treated the same way.
    EXPECT_EQ(api::SecondHashOffset(2147483648ull), 2147483648ull - kWindow);
    EXPECT_EQ(api::SecondHashOffset(2147483649ull), 0x7F600000ull);
    EXPECT_EQ(api::SecondHashOffset(api::kUnreadableSize), 0x7F600000ull);
}

TEST(FileHash, SparseThreeGiBFile) {
    const std::string path = apitest::MakeTempDir() + "/sparse3g.bin";
    const uint64_t size = 3ull << 30;
    {
        const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // Extending with ftruncate leaves a hole that reads as zeros, so the 3 GiB file takes up
        // almost no disk space.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        // Marks inside the window that ends at 2 GiB, and in the file's real last 10 MiB.
        ASSERT_EQ(pwrite(fd, "in-window", 9, 0x7F600000 + 100), 9);
        // This mark must not affect any hash. Were the second window taken from the real end of
        // the file, hash2 would contain it and differ from the expected value.
        ASSERT_EQ(pwrite(fd, "tail", 4, static_cast<off_t>(size - 50)), 4);
        close(fd);
    }
    char hash1[api::kPartHashBytes], hash2[api::kPartHashBytes];
    uint64_t got_size = 0;
    ASSERT_EQ(api::HashPair(path.c_str(), hash1, hash2, &got_size), 0);
    EXPECT_EQ(got_size, size);
    // The expected second window is all zeros apart from the first mark, which was written 100
    // bytes after its start.
    std::string window(kWindow, '\0');
    window.replace(100, 9, "in-window");
    EXPECT_EQ(std::string(hash2), apitest::Base64Md5(window));
    EXPECT_EQ(std::string(hash1), apitest::Base64Md5(std::string(kWindow, '\0')));
    char hex[api::kHexHashBytes];
    uint64_t united_size = 0;
    EXPECT_EQ(OstrelAPIGetUnitedHash(path.c_str(), hex, &united_size), 0);
    EXPECT_EQ(united_size, size);
    EXPECT_EQ(std::string(hex), apitest::HexMd5(std::string(kWindow, '\0')));
    unlink(path.c_str());
}

TEST(FileHash, UnitedHash) {
    const std::string path = apitest::WriteFile("twenty.bin", 20 * 1024 * 1024, 3);
    char hex[api::kHexHashBytes];
    uint64_t size = 0;
    ASSERT_EQ(OstrelAPIGetUnitedHash(path.c_str(), hex, &size), 0);
    EXPECT_EQ(size, 20u * 1024 * 1024);
    // The united hash covers just the first 10 MiB, here half of the file, and is written as
    // lower-case hex and not as Base64.
    EXPECT_EQ(std::string(hex), apitest::HexMd5(ReadRange(path, 0, kWindow)));
    EXPECT_EQ(std::string(hex).find_first_not_of("0123456789abcdef"), std::string::npos);
    // Without an output only the size and the result come back.
    size = 0;
    EXPECT_EQ(OstrelAPIGetUnitedHash(path.c_str(), nullptr, &size), 0);
    EXPECT_EQ(size, 20u * 1024 * 1024);
}

TEST(FileHash, FilesThatCannotBeHashed) {
    const std::string dir = apitest::MakeTempDir();
    const std::string empty = dir + "/empty";
    std::ofstream(empty).close();
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        int32_t result;
        uint64_t size;
    };
    const Case cases[] = {
        {"missing", dir + "/missing", OSTREL_CANNOT_READ, api::kUnreadableSize},
        {"empty", empty, OSTREL_EMPTY_FILE, 0},
        {"folder", dir, OSTREL_CANNOT_READ, api::kUnreadableSize},
        {"fifo", fifo, OSTREL_CANNOT_READ, api::kUnreadableSize},  // must not block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char hash1[api::kPartHashBytes] = "untouched";
        char hash2[api::kPartHashBytes] = "untouched";
        uint64_t size = 1;
        EXPECT_EQ(api::HashPair(c.path.c_str(), hash1, hash2, &size), c.result);
        EXPECT_EQ(size, c.size);
        EXPECT_STREQ(hash1, "untouched");
        char hex[api::kHexHashBytes] = "untouched";
        size = 1;
        EXPECT_EQ(OstrelAPIGetUnitedHash(c.path.c_str(), hex, &size), c.result);
        EXPECT_EQ(size, c.size);
        EXPECT_STREQ(hex, "untouched");
    }
    uint64_t size = 1;
    EXPECT_EQ(OstrelAPIGetUnitedHash(nullptr, nullptr, &size), OSTREL_CANNOT_READ);
    EXPECT_EQ(size, api::kUnreadableSize);
    EXPECT_EQ(OstrelAPIGetUnitedHash(empty.c_str(), nullptr, nullptr), OSTREL_EMPTY_FILE);
    if (geteuid() != 0) {  // root reads every file
        const std::string locked = apitest::WriteFile("locked.bin", 100);
        chmod(locked.c_str(), 0);
        char hex[api::kHexHashBytes];
        EXPECT_EQ(OstrelAPIGetUnitedHash(locked.c_str(), hex, &size), OSTREL_CANNOT_READ);
        EXPECT_EQ(size, 100u);
    }
}

TEST(FileHash, OffsetPastTheEndHashesNothing) {
    // What a file that shrank after its size was read gives.
    const std::string path = apitest::WriteFile("small.bin", 1000);
    char hash[api::kPartHashBytes];
    EXPECT_EQ(api::PartHash(hash, path.c_str(), 5000), 0);
    EXPECT_EQ(std::string(hash), apitest::Base64Md5(""));
    // 2 to the power of 63 does not fit a signed 64-bit file offset, so this is an error, whereas
    // 5000 is merely past the end.
    EXPECT_EQ(api::PartHash(hash, path.c_str(), 1ull << 63), -1);
}

TEST(WallClock, FromSystemTime) {
    // 1970-01-01 00:00:01.5 UTC in 100 ns units since 1601.
    const api::WallClock w = api::WallClockFromFileTime(116444736000000000ull + 15000000ull);
    // The added 15000000 units of 100 ns are 1.5 s, which split into 1 whole second and 500000
    // microseconds.
    EXPECT_EQ(w.seconds, 1);
    EXPECT_EQ(w.microseconds, 500000);
    api::WallClock now;
    EXPECT_EQ(api::ReadWallClock(&now), 0);
    EXPECT_NEAR(now.seconds, static_cast<double>(time(nullptr)), 2.0);
    EXPECT_EQ(api::ReadWallClock(nullptr), 0);
}
