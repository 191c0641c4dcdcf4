// The wire vocabulary the reference server speaks: framing sizes, command numbers and the answer
// codes it gives. The audio role answers with the same codes plus kAudioCodeBase.
#ifndef OSTREL_TOOLS_REFSERVER_PROTOCOL_H
#define OSTREL_TOOLS_REFSERVER_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "api/client_validation.h"
#include "platform/coding.h"
#include "tools/ostrel-refserver/server_limits.h"

namespace refserver {

enum class Role { kVideo = 1, kAudio = 2 };

inline const char* RoleName(Role r) { return r == Role::kVideo ? "video" : "audio"; }

constexpr size_t kGreetingBytes = 22;
constexpr char kGreetingPrefix[] = "OSTRELAPI_";  // 10 characters
constexpr size_t kGreetingPrefixBytes = 10;
constexpr size_t kAnswerBytes = 35;
constexpr size_t kAnswerTextBytes = 19;  // "OSTRELAPI_001_%04d_"
constexpr size_t kHandshakeKeyBytes = 8;

constexpr size_t kRequestHeaderBytes = 20;
constexpr size_t kResponseHeaderBytes = 12;
constexpr int32_t kProtocolWord = 1;
constexpr size_t kPartHashBytes = 24;

enum Command : int32_t {
    kCheckByKey = 1,
    kCheckByHash = 2,
    kCheckByFeature = 3,
    kRegisterKey = 4,
    kRegisterArchive = 5,
    kCheckArchiveByHash = 6,
    kLogging = 7,
};

// Answer codes of the video role; the audio role adds kAudioCodeBase to every non-negative one.
constexpr int32_t kAudioCodeBase = 10000;
enum Code : int32_t {
    kKeyUnknown = 100,
    kKeyPasses = 102,
    kKeyMatched = 110,
    kKeyNotJudged = 120,  // registered, but no file of it has been judged yet: not settled
    kHashUnknown = 200,
    kHashMatched = 210,
    kHashPasses = 220,
    kFeatureMatched = 310,
    kFeaturePasses = 320,
    kFeatureNotJudged = 330,  // no usable fingerprint in the request
    kKeyRegistered = 400,
    kArchiveMemberRegistered = 500,
    kArchiveUnknown = 600,
    kArchiveViolations = 610,
    kArchivePasses = 620,  // only the audio role uses it; see RequestHandler
    kLogged = 700,
};

// Errors, each sent with a message. -2 is avoided: to a feature check it means "do not judge".
enum ErrorCode : int32_t {
    kErrProtocol = -10,
    kErrCommand = -11,
    kErrTooLong = -12,
    kErrMalformed = -13,
    kErrInternal = -14,
    // A connection the server took in but cannot serve (over a limit); the library passes it on.
    kErrBusy = OSTREL_SERVER_BUSY,
};
// Sent in place of the greeting to a connection over a limit, which is then closed.
constexpr const char* kBusyGreeting = api::kBusyGreeting;

inline int32_t RoleCode(Role r, int32_t video_code) {
    return (r == Role::kAudio && video_code >= 0) ? video_code + kAudioCodeBase : video_code;
}

inline int32_t ReadLe32(const uint8_t* p) { return platform::DecodeFixedInt32(p); }

inline uint64_t ReadLe64(const uint8_t* p) { return platform::DecodeFixed64(p); }

inline void AppendLe32(std::string& out, int32_t value) { platform::PutFixedInt32(&out, value); }

inline void AppendLe64(std::string& out, uint64_t v) { platform::PutFixed64(&out, v); }

}  // namespace refserver

#endif
