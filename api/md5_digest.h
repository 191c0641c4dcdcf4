// An MD5 digest over bytes that arrive in pieces (OpenSSL EVP).
#ifndef OSTREL_API_MD5_DIGEST_H
#define OSTREL_API_MD5_DIGEST_H

#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

namespace api {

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
