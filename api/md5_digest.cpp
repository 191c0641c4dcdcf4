/*
 * Wraps an OpenSSL MD5 context: construct, Update as often as needed, then Final once. A null ctx_
 * marks a failed setup, which Update ignores and Final answers with zero bytes.
 */
#include "api/md5_digest.h"

#include <openssl/evp.h>

namespace api {

Md5Digest::Md5Digest() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx_);
        ctx_ = nullptr;
    }
}

Md5Digest::~Md5Digest() { EVP_MD_CTX_free(ctx_); }

void Md5Digest::Update(const void* bytes, size_t n) {
    if (ctx_ != nullptr && n > 0) EVP_DigestUpdate(ctx_, bytes, n);
}

void Md5Digest::Final(uint8_t (&out)[kMd5Bytes]) {
    unsigned int len = 0;
    if (ctx_ == nullptr || EVP_DigestFinal_ex(ctx_, out, &len) != 1) {
        for (auto& b : out) b = 0;
    }
}

}  // namespace api
