// Fixed-width little-endian coding, the one byte order of every wire and job format, and a reader
// bounded by its bytes for whatever arrives from outside.
#ifndef OSTREL_PLATFORM_CODING_H
#define OSTREL_PLATFORM_CODING_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {

// Stores v in the 4 (8) bytes at dst, lowest byte first.
inline void EncodeFixed32(uint8_t* dst, uint32_t v) {
    for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void EncodeFixed64(uint8_t* dst, uint64_t v) {
    for (int i = 0; i < 8; ++i) dst[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Returns the value of the 4 (8) bytes at p, lowest byte first.
inline uint32_t DecodeFixed32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t DecodeFixed64(const uint8_t* p) {
    return uint64_t{DecodeFixed32(p)} | uint64_t{DecodeFixed32(p + 4)} << 32;
}
// The same bytes as a two's-complement int32.
inline int32_t DecodeFixedInt32(const uint8_t* p) {
    const uint32_t u = DecodeFixed32(p);
    int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// Append v to out (a std::string or a std::vector<uint8_t>), lowest byte first.
template <typename Bytes>
void PutFixed32(Bytes* out, uint32_t v) {
    uint8_t b[4];
    EncodeFixed32(b, v);
    out->insert(out->end(), b, b + 4);
}
template <typename Bytes>
void PutFixed64(Bytes* out, uint64_t v) {
    uint8_t b[8];
    EncodeFixed64(b, v);
    out->insert(out->end(), b, b + 8);
}
template <typename Bytes>
void PutFixedInt32(Bytes* out, int32_t v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    PutFixed32(out, u);
}
template <typename Bytes>
void PutFloat32(Bytes* out, float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    PutFixed32(out, u);
}
// A 4-byte length, then the bytes.
template <typename Bytes>
void PutLengthPrefixed(Bytes* out, std::string_view s) {
    PutFixed32(out, static_cast<uint32_t>(s.size()));
    out->insert(out->end(), s.begin(), s.end());
}

// Reads fields in order from n bytes. A read that needs more than is left fails, stores nothing
// and leaves the reader failed: every later read fails too, so a chain of reads can be checked once.
class ByteReader {
public:
    ByteReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    explicit ByteReader(std::string_view s) : ByteReader(reinterpret_cast<const uint8_t*>(s.data()), s.size()) {}

    bool U32(uint32_t* v) {
        const uint8_t* at;
        if (!Take(4, &at)) return false;
        *v = DecodeFixed32(at);
        return true;
    }
    bool I32(int32_t* v) {
        const uint8_t* at;
        if (!Take(4, &at)) return false;
        *v = DecodeFixedInt32(at);
        return true;
    }
    bool U64(uint64_t* v) {
        const uint8_t* at;
        if (!Take(8, &at)) return false;
        *v = DecodeFixed64(at);
        return true;
    }
    // The next len bytes, copied into *out (Fixed) or to out (Copy).
    bool Fixed(size_t len, std::string* out) {
        const uint8_t* at;
        if (!Take(len, &at)) return false;
        out->assign(reinterpret_cast<const char*>(at), len);
        return true;
    }
    bool Copy(void* out, size_t len) {
        const uint8_t* at;
        if (!Take(len, &at)) return false;
        if (len > 0) std::memcpy(out, at, len);
        return true;
    }
    // What PutLengthPrefixed wrote.
    bool LengthPrefixed(std::string* out) {
        uint32_t len = 0;
        return U32(&len) && Fixed(len, out);
    }
    bool Skip(size_t len) {
        const uint8_t* at;
        return Take(len, &at);
    }
    // The bytes before the next NUL into *out, the NUL read too; fails when no NUL follows.
    bool NulTerminated(std::string* out) {
        // No memchr over nothing: p_ may be null then.
        const void* nul = failed_ || at_ == n_ ? nullptr : std::memchr(p_ + at_, 0, n_ - at_);
        if (nul == nullptr) {
            failed_ = true;
            return false;
        }
        const size_t len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (p_ + at_));
        out->assign(reinterpret_cast<const char*>(p_ + at_), len);
        at_ += len + 1;
        return true;
    }

    bool failed() const { return failed_; }
    // Every byte read and no read failed.
    bool AtEnd() const { return !failed_ && at_ == n_; }
    size_t Left() const { return n_ - at_; }
    const uint8_t* Here() const { return p_ + at_; }

private:
    bool Take(size_t len, const uint8_t** at) {
        if (failed_ || len > n_ - at_) {
            failed_ = true;
            return false;
        }
        *at = p_ + at_;
        at_ += len;
        return true;
    }

    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
    bool failed_ = false;
};

}  // namespace platform

#endif
