/*
 * Issues random greetings, checks the answers to them and holds the keys, one per site, that the
 * check needs. An answer is 19 bytes of text naming the site, followed by the MD5 of the key and
 * the greeting. AnswerSite reads the site without a key, so KeyRing::Find can choose the key
 * before VerifyAnswer compares the digest. VerifyAnswer must be given the same greeting the client
 * answered, since the digest depends on it.
 */
#include "tools/ostrel-refserver/handshake.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "jobs/hex.h"
#include "keyvalue/key_value.h"
#include "platform/scoped_fd.h"

namespace refserver {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kAlphabetSize = sizeof(kAlphabet) - 1;

// The key is hashed before the greeting, and both sides must keep that order to agree.
// EVP_MD_CTX_free accepts null, so a failed allocation needs no branch of its own.
std::string Digest(const HandshakeKey& key, const std::string& greeting) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx, key.data(), key.size()) == 1 &&
              EVP_DigestUpdate(ctx, greeting.data(), greeting.size()) == 1 && EVP_DigestFinal_ex(ctx, md, &len) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("MD5 failed");
    return std::string(reinterpret_cast<char*>(md), len);
}

}  // namespace

std::string MakeGreeting() {
    std::string g(kGreetingPrefix, kGreetingPrefixBytes);
    // Sized for the whole greeting so that one index serves both buffers; the bytes under the
    // prefix go unused.
    unsigned char rnd[kGreetingBytes];
    if (RAND_bytes(rnd, sizeof rnd) != 1) throw std::runtime_error("no random bytes for a challenge");
    // Rejection-free mapping; the slight bias of 256 % 62 costs a fraction of a bit per letter.
    for (size_t i = kGreetingPrefixBytes; i < kGreetingBytes; ++i) g.push_back(kAlphabet[rnd[i] % kAlphabetSize]);
    return g;
}

std::string ExpectedAnswer(const HandshakeKey& key, const std::string& greeting, int ospid) {
    // Site 7 gives "OSTRELAPI_001_0007_", 19 characters; the extra byte holds the terminator,
    // which is left out of the result.
    char text[kAnswerTextBytes + 1];
    std::snprintf(text, sizeof text, "OSTRELAPI_%03d_%04d_", 1, ospid);
    return std::string(text, kAnswerTextBytes) + Digest(key, greeting);
}

bool AnswerSite(const uint8_t* answer, int* ospid) {
    static const char kFixed[] = "OSTRELAPI_001_";
    if (std::string(reinterpret_cast<const char*>(answer), 14) != kFixed) return false;
    int site = 0;
    // Exactly four digits are required, so "0042" yields 42 and the site stays within 0 to 9999.
    for (int i = 14; i < 18; ++i) {
        if (answer[i] < '0' || answer[i] > '9') return false;
        site = site * 10 + (answer[i] - '0');
    }
    if (answer[18] != '_') return false;
    *ospid = site;
    return true;
}

bool VerifyAnswer(const HandshakeKey& key, const std::string& greeting, const uint8_t* answer, int* ospid) {
    int site = 0;
    if (!AnswerSite(answer, &site)) return false;
    std::string digest = Digest(key, greeting);
    // CRYPTO_memcmp takes the same time wherever the first difference lies. It reads 16 bytes
    // after the text, so the caller must supply all 35 bytes of the answer.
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

// A site listed as off returns null without falling back to the default. The pointer refers into
// the ring, so a later successful LoadFile invalidates one that came from the key file.
const HandshakeKey* KeyRing::Find(int site) const {
    auto it = sites_.find(site);
    if (it == sites_.end()) return default_ ? &*default_ : nullptr;
    return it->second ? &*it->second : nullptr;
}

bool KeyRing::LoadFile(const std::string& path, std::string* error) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, so the file type check below is reached;
    // fstat then examines the very file that is read.
    platform::ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        *error = "cannot open the key file " + path;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "the key file " + path + " is not a regular file";
        return false;
    }
    // Any group or other permission bit refuses the file: 0640 & 077 leaves 040, while 0600 leaves
    // 0.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        *error = "the key file " + path + " has mode " + mode + ": others may read it (chmod 600)";
        return false;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            *error = "cannot read the key file " + path;
            return false;
        }
        if (n == 0) break;
        text.append(buf, size_t(n));
    }
    std::vector<keyvalue::Pair> pairs;
    if (!keyvalue::ParseLines(text, &pairs, error)) {
        *error = path + ":" + error->substr(5);
        return false;
    }
    // Entries gather in a local map that replaces sites_ only after every line has passed, so a
    // bad line cannot leave the ring half loaded.
    std::map<int, std::optional<HandshakeKey>> sites;
    for (const keyvalue::Pair& p : pairs) {
        const std::string where = path + ":" + std::to_string(p.line) + ": ";
        char* end = nullptr;
        long site = std::strtol(p.key.c_str(), &end, 10);
        if (p.key.empty() || *end != '\0' || site < 0 || site > 9999) {
            *error = where + "a site number from 0 to 9999 before '='";
            return false;
        }
        // Compared as numbers, so "7" and "0007" count as the same site.
        if (sites.count(int(site))) {
            *error = where + "site " + std::to_string(site) + " is listed twice";
            return false;
        }
        if (p.value == "off") {
            sites[int(site)] = std::nullopt;
            continue;
        }
        HandshakeKey key;
        if (!ParseHandshakeKey(p.value, &key)) {
            *error = where + "the constant of site " + std::to_string(site) + " must be 16 hex digits or off";
            return false;
        }
        sites[int(site)] = key;
    }
    sites_ = std::move(sites);
    return true;
}

}  // namespace refserver
