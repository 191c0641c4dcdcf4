// Request and response framing shared by every matching-server request.
//
// A request is a 20-byte header (five little-endian int32: protocol 1, ospid, command, server
// kind, payload length) and the payload fields: a text field is an int32 count and that many bytes
// (no terminator; an absent text has count 0), a fixed field is raw bytes. A response is a 12-byte
// header (return code, reserved, message length) and then message-length bytes of text.
#ifndef OSTREL_API_FRAMING_H
#define OSTREL_API_FRAMING_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/handle.h"

namespace api {

constexpr int32_t kProtocol = 1;
constexpr size_t kRequestHeaderBytes = 20;
constexpr size_t kResponseHeaderBytes = 12;

// Command codes.
constexpr int32_t kCmdCheckByKey = 1;
constexpr int32_t kCmdCheckByHash = 2;
constexpr int32_t kCmdCheckByFeature = 3;
constexpr int32_t kCmdRegisterKey = 4;
constexpr int32_t kCmdRegisterArchive = 5;
constexpr int32_t kCmdCheckArchiveByHash = 6;
constexpr int32_t kCmdLogging = 7;

// Server kind word: 1, or 2 for the hash, feature and archive-hash requests on the audio server.
constexpr int32_t kServerKindVideo = 1;
constexpr int32_t kServerKindAudio = 2;
inline int32_t ServerKindFor(const OstrelAPI* api) {
    return api->selector == kSelectAudio ? kServerKindAudio : kServerKindVideo;
}

// A request assembled in memory; the header's length word counts whatever fields were added.
// The ospid is the site configuration's.
class Request {
public:
    Request(int32_t command, int32_t server_kind);

    void AddText(const char* text);                  // null: count 0
    void AddText(const void* bytes, size_t count);   // count word, then the bytes
    void AddBytes(const void* bytes, size_t count);  // fixed field
    void AddInt32(int32_t value);
    void AddUInt64(uint64_t value);

    // The header followed by the payload.
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    size_t PayloadBytes() const { return bytes_.size() - kRequestHeaderBytes; }

private:
    std::vector<uint8_t> bytes_;
};

// Sends the request on `c`. 0, or -301 with `c` closed.
int32_t SendRequest(Connection* c, const Request& request);

struct ResponseHeader {
    int32_t code = 0;
    int32_t reserved = 0;
    int32_t length = 0;  // message bytes that follow; never negative after ReceiveResponseHeader
};

// Receives the response header, polling `stop`. 0; -303 when stopped (`c` stays open); -300 when
// the receive failed, timed out or the server closed, and also for a negative message length
// (`c` closed in both cases).
int32_t ReceiveResponseHeader(Connection* c, const std::atomic<int32_t>* stop, ResponseHeader* header);

// Receives all `length` message bytes. The first capacity-1 of them are kept in `buffer` followed
// by a NUL (the buffer is cleared first); the rest are read and dropped so that the connection stays
// in step. `buffer` may be null with capacity 0 to drop the whole message. 0, -303 or -300 as above.
int32_t ReceiveMessage(Connection* c, const std::atomic<int32_t>* stop, int32_t length, char* buffer, size_t capacity);

// Sends `request` on `c` and receives an answer that should carry no message: a message there is
// logged as an invalid result under `step` and read and dropped, so that the next answer on `c` is
// read in step; then the return code is logged. 0 with `header` filled, or -301, -303 or -300 as
// above.
int32_t ExchangeWithoutMessage(Connection* c, const std::atomic<int32_t>* stop, const Request& request,
                               const char* step, ResponseHeader* header);

}  // namespace api

#endif
