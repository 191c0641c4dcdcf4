/*
 * Fills a FileIdentity from a file and appends it to a request; add it only after HashIdentity
 * returned 0, since a failure can leave hashes unset.
 */
#include "api/file_identity.h"

namespace api {

int32_t HashIdentity(const char* path, FileIdentity* id) { return HashPair(path, id->hash1, id->hash2, &id->size); }

void AddIdentity(Request* request, const FileIdentity& id) {
    request->AddBytes(id.hash1, kPartHashChars);
    request->AddBytes(id.hash2, kPartHashChars);
    request->AddUInt64(id.size);
}

}  // namespace api
