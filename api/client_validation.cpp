#include "api/client_validation.h"

#include <cstdio>
#include <cstring>

#include "api/api_log.h"
#include "api/api_state.h"
#include "api/file_hash.h"

namespace api {

void BuildHandshakeAnswer(const uint8_t (&greeting)[kGreetingBytes], int32_t ospid, const uint8_t (&key)[8],
                          uint8_t (&answer)[kAnswerBytes]) {
    char prefix[kAnswerPrefixBytes + 1];
    // An ospid of 42 gives OSTRELAPI_001_0042_, which is 19 characters; the terminator takes the
    // extra byte of prefix and is not copied into the answer.
    std::snprintf(prefix, sizeof(prefix), "OSTRELAPI_%03d_%04d_", 1, ospid);
    std::memcpy(answer, prefix, kAnswerPrefixBytes);
    Md5Digest md5;
    md5.Update(key, sizeof(key));
    md5.Update(greeting, sizeof(greeting));
    uint8_t digest[kMd5Bytes];
    md5.Final(digest);
    std::memcpy(answer + kAnswerPrefixBytes, digest, kMd5Bytes);
}

int32_t ClientValidation(OstrelAPI* api) {
    Connection* c = &SelectedConnection(api);
    uint8_t greeting[kGreetingBytes];
    if (RecvGreeting(c, greeting) < static_cast<int>(kGreetingBytes)) {
        CloseConnection(c);
        return OSTREL_NO_GREETING;
    }
    char text[kGreetingBytes + 1] = {};
    std::memcpy(text, greeting, kGreetingBytes);
    Log(kLogDebug, "[ClientValidation] %s", text);
    if (std::memcmp(greeting, kBusyGreeting, kGreetingBytes) == 0) {
        Log(kLogFatal, "[ClientValidation] server busy");
        CloseConnection(c);
        return OSTREL_SERVER_BUSY;
    }
    if (std::memcmp(greeting, kGreetingPrefix, kGreetingPrefixBytes) != 0) {
        CloseConnection(c);
        return OSTREL_BAD_GREETING;
    }
    uint8_t answer[kAnswerBytes];
    BuildHandshakeAnswer(greeting, Site().ospid, Site().handshake_key, answer);
    if (sendall(c, answer, sizeof(answer)) <= 0) {
        CloseConnection(c);
        return OSTREL_SEND_FAILED;
    }
    return 0;
}

}  // namespace api
