#include "tools/ostrel-refserver/file_identity.h"

#include "api/file_hash.h"

namespace refserver {

// The library's own hasher, so that a registered file is known by exactly what clients send.
bool ComputeFileIdentity(const std::string& path, FileIdentity* out, std::string* error) {
    char hash1[api::kPartHashBytes] = {};
    char hash2[api::kPartHashBytes] = {};
    uint64_t size = 0;
    const int32_t rc = api::HashPair(path.c_str(), hash1, hash2, &size);
    if (size == api::kUnreadableSize) {
        *error = "not a readable file";
        return false;
    }
    if (rc == -404) {
        *error = "empty file";
        return false;
    }
    if (rc != 0) {
        *error = "cannot read the file";
        return false;
    }
    out->hash1.assign(hash1, api::kPartHashChars);
    out->hash2.assign(hash2, api::kPartHashChars);
    out->size = size;
    return true;
}

}  // namespace refserver
