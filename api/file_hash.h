// File identity hashes: the servers know a file by MD5 digests of fixed byte ranges, so these
// ranges and encodings are part of the protocol.
//   part hash  Base64 MD5 of at most 10 MiB from an offset (24 characters + NUL)
//   hex hash   lower-case hex MD5 of the first 10 MiB (32 characters + NUL): the united hash
//   hash pair  hash1 from offset 0, hash2 from size/2 (below 10 MiB), size - 10 MiB (up to 2 GiB)
//              or 0x7F600000 (above 2 GiB: offsets never pass 2^31 - 1)
#ifndef OSTREL_API_FILE_HASH_H
#define OSTREL_API_FILE_HASH_H

#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;  // OpenSSL's, kept out of this header

namespace api {

constexpr uint64_t kHashWindowBytes = 10485760;  // the most one hash reads
constexpr size_t kHashBlockBytes = 10240;        // files are read in blocks of this size
constexpr uint64_t kHashOffsetLimit = 2147483648ull;
constexpr uint64_t kLastHashOffset = 0x7F600000ull;  // the 10 MiB that end at 2 GiB
constexpr size_t kPartHashBytes = 25;
constexpr size_t kHexHashBytes = 33;
constexpr size_t kPartHashChars = 24;  // as sent, without the NUL

// The size stored when a file's size cannot be read: -402 as a signed 64-bit number.
constexpr uint64_t kUnreadableSize = static_cast<uint64_t>(-402ll);

// The size of a regular file; kUnreadableSize for anything else (missing, a folder, a device).
uint64_t FileSize(const char* path);

// 0; -401 when the path is not a regular file that can be opened for reading; -1 when it cannot
// be positioned at `offset`. An offset at or past the end gives the digest of no bytes.
int32_t PartHash(char (&out)[kPartHashBytes], const char* path, uint64_t offset);

// As PartHash from offset 0, written as hex; `out` (33 bytes) may be null.
int32_t HexHash(char* out, const char* path);

// Writes the size first. 0; -404 for an empty file (nothing else written); otherwise the first
// negative part-hash result (hash2 is then not computed).
int32_t HashPair(const char* path, char (&hash1)[kPartHashBytes], char (&hash2)[kPartHashBytes], uint64_t* size);

// The offset hash2 starts at for a file of `size` bytes.
uint64_t SecondHashOffset(uint64_t size);

// Wall-clock reading: whole seconds and microseconds since 1970-01-01 UTC.
struct WallClock {
    int32_t seconds = 0;
    int32_t microseconds = 0;
};

// Always 0; writes nothing when `out` is null.
int32_t ReadWallClock(WallClock* out);

// The reading for a system time in 100-nanosecond units since 1601-01-01 UTC.
WallClock WallClockFromFileTime(uint64_t ticks);

// An MD5 digest over bytes that arrive in pieces (OpenSSL EVP).
constexpr size_t kMd5Bytes = 16;

class Md5Digest {
public:
    Md5Digest();
    ~Md5Digest();
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;

    // False when no digest context could be made; Update and Final then do nothing.
    bool ok() const { return ctx_ != nullptr; }
    void Update(const void* bytes, size_t n);
    void Final(uint8_t (&out)[kMd5Bytes]);

private:
    evp_md_ctx_st* ctx_;
};

}  // namespace api

#endif
