// The client handshake that follows every connect.
#ifndef OSTREL_API_CLIENT_VALIDATION_H
#define OSTREL_API_CLIENT_VALIDATION_H

#include <cstddef>
#include <cstdint>

#include "api/handle.h"
#include "api/socket_link.h"

namespace api {

// The greeting begins with this; the answer is "OSTRELAPI_%03d_%04d_" (1, ospid), 19 characters,
// then MD5(handshake constant, the 22 greeting bytes).
constexpr const char* kGreetingPrefix = "OSTRELAPI_";
constexpr size_t kGreetingPrefixBytes = 10;
constexpr size_t kAnswerPrefixBytes = 19;
constexpr size_t kAnswerBytes = 35;
// A server over a connection limit sends this in place of a greeting and closes; the library then
// answers OSTREL_SERVER_BUSY. The same code is the server's answer to a request on a connection it
// took in but cannot serve, which the library passes on as it is.
constexpr const char* kBusyGreeting = "OSTRELBUSY_server busy";  // 22 characters, no prefix

// Builds the 35-byte answer to a greeting.
void BuildHandshakeAnswer(const uint8_t (&greeting)[kGreetingBytes], int32_t ospid, const uint8_t (&key)[8],
                          uint8_t (&answer)[kAnswerBytes]);

// Runs the handshake on the connection the selector names. 0; -302 no full greeting, -206 the busy
// greeting, -205 any other greeting without the prefix, -301 the answer could not be sent (the connection closed in each).
int32_t ClientValidation(OstrelAPI* api);

}  // namespace api

#endif
