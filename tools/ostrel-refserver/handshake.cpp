/*
 * Issues the greeting and checks the client's answer to it. An answer is 19 characters of text
 * followed by the 16 raw bytes of an MD5 over the key and then the greeting. VerifyAnswer computes
 * that digest again, so the caller has to keep the greeting it sent. A failing OpenSSL call
 * throws, whereas a wrong answer or key text returns false.
 */
#include "handshake.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "jobs/hex.h"

namespace refserver {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The terminating zero is not a letter to draw: 26 + 26 + 10 = 62.
constexpr size_t kAlphabetSize = sizeof(kAlphabet) - 1;

std::string Digest(const HandshakeKey& key, const std::string& greeting) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx, key.data(), key.size()) == 1 &&
              EVP_DigestUpdate(ctx, greeting.data(), greeting.size()) == 1 && EVP_DigestFinal_ex(ctx, md, &len) == 1;
    // Reached on failure too, and a null context is accepted.
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("MD5 failed");
    return std::string(reinterpret_cast<char*>(md), len);
}

}  // namespace

std::string MakeGreeting() {
    std::string g(kGreetingPrefix, kGreetingPrefixBytes);
    // Sized for the whole greeting so that one index serves both arrays; the bytes under the
    // prefix go unused.
    unsigned char rnd[kGreetingBytes];
    if (RAND_bytes(rnd, sizeof rnd) != 1) throw std::runtime_error("no random bytes for a challenge");
    // Rejection-free mapping; the slight bias of 256 % 62 costs a fraction of a bit per letter.
    for (size_t i = kGreetingPrefixBytes; i < kGreetingBytes; ++i) g.push_back(kAlphabet[rnd[i] % kAlphabetSize]);
    return g;
}

std::string ExpectedAnswer(const HandshakeKey& key, const std::string& greeting, int ospid) {
    // One more byte for snprintf's terminator. Site 7 gives "OSTRELAPI_001_0007_".
    char text[kAnswerTextBytes + 1];
    std::snprintf(text, sizeof text, "OSTRELAPI_%03d_%04d_", 1, ospid);
    return std::string(text, kAnswerTextBytes) + Digest(key, greeting);
}

// The answer comes without a length, so the caller must supply all 35 bytes. *ospid is written
// only on success.
bool VerifyAnswer(const HandshakeKey& key, const std::string& greeting, const uint8_t* answer, int* ospid) {
    static const char kFixed[] = "OSTRELAPI_001_";
    if (std::string(reinterpret_cast<const char*>(answer), 14) != kFixed) return false;
    int site = 0;
    for (int i = 14; i < 18; ++i) {
        if (answer[i] < '0' || answer[i] > '9') return false;
        site = site * 10 + (answer[i] - '0');
    }
    if (answer[18] != '_') return false;
    std::string digest = Digest(key, greeting);
    // Takes the same time wherever the first difference lies, unlike memcmp.
    if (CRYPTO_memcmp(digest.data(), answer + kAnswerTextBytes, digest.size()) != 0) return false;
    *ospid = site;
    return true;
}

bool ParseHandshakeKey(const std::string& hex, HandshakeKey* out) {
    std::vector<uint8_t> bytes;
    if (!jobs::HexDecodeAnyCase(hex, &bytes) || bytes.size() != kHandshakeKeyBytes) return false;
    std::copy(bytes.begin(), bytes.end(), out->begin());
    return true;
}

}  // namespace refserver
