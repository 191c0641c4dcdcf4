/*
 * Identifies a file by its size and by MD5 digests of bounded windows, so that even a huge file
 * costs little reading. The hash functions all go through DigestWindow, which opens the path,
 * moves to an offset and feeds at most kHashWindowBytes into an Md5Digest. HashPair combines the
 * size with Base64 digests of the start and of a second place that depends on the size, while the
 * exported function gives the digest of the start as hex. The wall clock helpers are separate and
 * share no state with the hashing.
 */
#include "api/file_hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "jobs/hex.h"
#include "ostrelapi.h"
#include "platform/scoped_fd.h"

namespace api {
namespace {

// MD5 of at most one window from `offset`. A read error ends the digest at what was read.
int32_t DigestWindow(const char* path, uint64_t offset, uint8_t (&digest)[kMd5Bytes]) {
    if (path == nullptr) return OSTREL_CANNOT_READ;
    // Non-blocking open, so that a FIFO or device path cannot hang the caller; only regular files
    // are hashed.
    platform::ScopedFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return OSTREL_CANNOT_READ;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return OSTREL_CANNOT_READ;
    // Tested before the cast, since a larger offset would turn negative as a signed off_t.
    if (offset > static_cast<uint64_t>(INT64_MAX) || lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return OSTREL_CANNOT_POSITION;
    }
    // Only a hint for read-ahead. Its result is ignored because the digest does not depend on it.
    posix_fadvise(fd.get(), static_cast<off_t>(offset), static_cast<off_t>(kHashWindowBytes), POSIX_FADV_SEQUENTIAL);
    Md5Digest md5;
    if (!md5.ok()) return OSTREL_CANNOT_READ;
    uint8_t block[kHashBlockBytes];
    // A read may return fewer bytes than wanted, so the loop counts what really arrived. A window
    // reaching past the end of the file gives the digest of the bytes up to there.
    for (uint64_t remaining = kHashWindowBytes; remaining > 0;) {
        const size_t want = remaining < kHashBlockBytes ? static_cast<size_t>(remaining) : kHashBlockBytes;
        const ssize_t got = read(fd.get(), block, want);
        // An interrupted read has consumed nothing and is repeated. Ending here would give a
        // digest of only part of the window.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        md5.Update(block, static_cast<size_t>(got));
        remaining -= static_cast<uint64_t>(got);
    }
    md5.Final(digest);
    return 0;
}

}  // namespace

uint64_t FileSize(const char* path) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return kUnreadableSize;
    return static_cast<uint64_t>(st.st_size);
}

int32_t PartHash(char (&out)[kPartHashBytes], const char* path, uint64_t offset) {
    uint8_t digest[kMd5Bytes];
    const int32_t rc = DigestWindow(path, offset, digest);
    if (rc != 0) return rc;
    // 16 digest bytes become 24 Base64 characters, and EVP_EncodeBlock adds a terminator, so 25
    // bytes are written.
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), digest, static_cast<int>(kMd5Bytes));
    return 0;
}

int32_t HexHash(char* out, const char* path) {
    uint8_t digest[kMd5Bytes];
    const int32_t rc = DigestWindow(path, 0, digest);
    if (rc != 0) return rc;
    // A null `out` still reads the file, so the return code tells whether it can be hashed.
    // Otherwise `out` needs room for the hex text and its terminator.
    if (out != nullptr) {
        const std::string hex = jobs::HexEncode(digest, kMd5Bytes);
        std::memcpy(out, hex.c_str(), hex.size() + 1);
    }
    return 0;
}

// A file shorter than one window is hashed from its middle, so 1001 bytes give offset 500. Up to
// the limit the second window is the last one of the file, and a file of exactly one window gives
// offset 0 and thus two equal hashes. Larger files use a fixed offset.
uint64_t SecondHashOffset(uint64_t size) {
    if (size < kHashWindowBytes) return size / 2;
    if (size <= kHashOffsetLimit) return size - kHashWindowBytes;
    return kLastHashOffset;
}

// The size is stored before anything can fail, so the caller has it even with a negative return.
int32_t HashPair(const char* path, char (&hash1)[kPartHashBytes], char (&hash2)[kPartHashBytes], uint64_t* size) {
    const uint64_t n = FileSize(path);
    *size = n;
    if (n == 0) return OSTREL_EMPTY_FILE;
    int32_t rc = PartHash(hash1, path, 0);
    if (rc < 0) return rc;
    rc = PartHash(hash2, path, SecondHashOffset(n));
    return rc < 0 ? rc : 0;
}

// Ticks are 100 ns units since 1601. For example, 116444736015000000 ticks are 11644473601500000
// microseconds, and less the gap 1500000, which gives 1 s and 500000 microseconds.
WallClock WallClockFromFileTime(uint64_t ticks) {
    constexpr int64_t kEpochGapUs = 11644473600000000ll;  // 1601 to 1970
    const int64_t us = static_cast<int64_t>(ticks / 10) - kEpochGapUs;
    WallClock w;
    w.seconds = static_cast<int32_t>(us / 1000000);
    w.microseconds = static_cast<int32_t>(us % 1000000);
    return w;
}

int32_t ReadWallClock(WallClock* out) {
    if (out == nullptr) return 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Time below a microsecond is dropped on the way: 1500 ns are 15 ticks and then 1 microsecond.
    const uint64_t ticks =
        (static_cast<uint64_t>(now.tv_sec) + 11644473600ull) * 10000000ull + static_cast<uint64_t>(now.tv_nsec) / 100;
    *out = WallClockFromFileTime(ticks);
    return 0;
}

Md5Digest::Md5Digest() : ctx_(EVP_MD_CTX_new()) {
    // A null ctx_ marks a digest that could not be set up, and the other methods test for it.
    if (ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx_);
        ctx_ = nullptr;
    }
}

Md5Digest::~Md5Digest() { EVP_MD_CTX_free(ctx_); }

void Md5Digest::Update(const void* bytes, size_t n) {
    if (ctx_ != nullptr && n > 0) EVP_DigestUpdate(ctx_, bytes, n);
}

// Ends the digest, so it comes after the last Update.
void Md5Digest::Final(uint8_t (&out)[kMd5Bytes]) {
    unsigned int len = 0;
    if (ctx_ == nullptr || EVP_DigestFinal_ex(ctx_, out, &len) != 1) {
        for (auto& b : out) b = 0;
    }
}

}  // namespace api

// The size is written first, also when the call then fails. Only the first window of the file goes
// into the hash, so files that differ later on can share it.
extern "C" OSTRELAPI_EXPORT int32_t OstrelAPIGetUnitedHash(const char* path, char* hex_out, uint64_t* size_out) {
    const uint64_t size = api::FileSize(path);
    if (size_out != nullptr) *size_out = size;
    if (size == 0) return OSTREL_EMPTY_FILE;
    const int32_t rc = api::HexHash(hex_out, path);
    return rc < 0 ? rc : 0;
}
