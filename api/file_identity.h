// A file as the matching servers know it: its hash pair and size, and how a request carries them
// (hash1 and hash2 as 24 characters each without their NUL, then the size as uint64).
#ifndef OSTREL_API_FILE_IDENTITY_H
#define OSTREL_API_FILE_IDENTITY_H

#include <cstdint>

#include "api/file_hash.h"
#include "api/framing.h"

namespace api {

struct FileIdentity {
    char hash1[kPartHashBytes] = {};
    char hash2[kPartHashBytes] = {};
    uint64_t size = 0;
};

// HashPair of `path` into `id`: 0, -404 for an empty file, or a negative part-hash result.
int32_t HashIdentity(const char* path, FileIdentity* id);

void AddIdentity(Request* request, const FileIdentity& id);

}  // namespace api

#endif
