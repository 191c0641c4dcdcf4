/*
 * Computes MD5 digests with OpenSSL, the Base64 and hex texts both being made from the raw bytes
 * of Md5Of.
 */
#include "tests/support/library_env/expected_md5.h"

#include <openssl/evp.h>

#include <cstdio>

namespace support {

std::string Md5Of(const std::string& bytes) {
    unsigned char digest[16];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), sizeof(digest));
}

std::string Base64Md5(const std::string& bytes) {
    const std::string digest = Md5Of(bytes);
    // 16 bytes become 24 characters and a NUL.
    unsigned char out[32] = {};
    EVP_EncodeBlock(out, reinterpret_cast<const unsigned char*>(digest.data()), static_cast<int>(digest.size()));
    return reinterpret_cast<char*>(out);
}

std::string HexMd5(const std::string& bytes) {
    const std::string digest = Md5Of(bytes);
    char hex[33];
    for (size_t i = 0; i < digest.size(); ++i) {
        // Each NUL is overwritten by the next pair, the last one fitting at hex[32]. The cast
        // stops 0xff from printing as ffffffff where char is signed.
        std::snprintf(hex + 2 * i, 3, "%02x", static_cast<unsigned char>(digest[i]));
    }
    return hex;
}

}  // namespace support
