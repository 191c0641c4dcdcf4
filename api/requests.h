// The key and hash requests: register key (command 4), check by key (1), check by hash (2) and
// logging (7). Each runs on the connection the handle's selector names, expects a live handle
// (the exports check it) and returns the request's result:
//   register key  the server's return code, or -301, -300, -303
//   check by key  1 settled (record filled), 0 not settled, register key's negative result for an
//                 unknown key, the server's negative code when it came with a message, or
//                 -301, -300, -303
//   check by hash 1, 0, the server's negative code with a message, a hash failure (-401, -1, -404),
//                 or -301, -300, -303
//   logging       0, the server's negative code with a message, or -301, -300, -303
// A null key, title or url is sent as an empty text. A send failure closes the connection (-301);
// a receive failure or a server that closes does too (-300); a stop (-303) leaves it open. Answer
// text beyond the message buffer is read and dropped.
#ifndef OSTREL_API_REQUESTS_H
#define OSTREL_API_REQUESTS_H

#include <cstdint>

#include "api/file_hash.h"
#include "api/framing.h"
#include "api/handle.h"
#include "ostrelapi.h"

namespace api {

int32_t RegisterKey(OstrelAPI* api, const char* key, const char* title, const char* url);
int32_t CheckByKey(OstrelAPI* api, const char* key, const char* title, const char* url, OstrelResult* record);
int32_t CheckByHash(OstrelAPI* api, const char* key, const char* path, OstrelResult* record);
int32_t Logging(OstrelAPI* api, const char* key);

// A file as the matching servers know it: its hash pair and size, and how a request carries them
// (hash1 and hash2 as 24 characters each without their NUL, then the size as uint64).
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
