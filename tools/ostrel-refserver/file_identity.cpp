#include "file_identity.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace refserver {

namespace {

constexpr uint64_t kPartWindow = 10485760;
constexpr uint64_t kLastPartEnd = 2147483648ull;  // offsets never pass 2^31 - 1
constexpr uint64_t kFarPartOffset = 2136997888ull;
constexpr size_t kReadBlock = 10240;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool PartHash(const std::string& path, uint64_t offset, std::string* out) {
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) return false;
    if (fseeko(f.get(), off_t(offset), SEEK_SET) != 0) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return false;
    unsigned char buf[kReadBlock];
    uint64_t remaining = kPartWindow;
    while (remaining > 0) {
        size_t want = remaining < kReadBlock ? size_t(remaining) : kReadBlock;
        size_t got = std::fread(buf, 1, want, f.get());
        if (got == 0) break;
        EVP_DigestUpdate(ctx.get(), buf, got);
        remaining -= got;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &md_len) != 1) return false;
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, md, int(md_len));
    out->assign(reinterpret_cast<char*>(b64), size_t(n));
    return true;
}

}  // namespace

bool ComputeFileIdentity(const std::string& path, FileIdentity* out, std::string* error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "not a readable file";
        return false;
    }
    out->size = uint64_t(st.st_size);
    if (out->size == 0) {
        *error = "empty file";
        return false;
    }
    uint64_t second;
    if (out->size < kPartWindow)
        second = out->size / 2;
    else if (out->size <= kLastPartEnd)
        second = out->size - kPartWindow;
    else
        second = kFarPartOffset;
    if (!PartHash(path, 0, &out->hash1) || !PartHash(path, second, &out->hash2)) {
        *error = "cannot read the file";
        return false;
    }
    return true;
}

}  // namespace refserver
