/*
 * Builds requests as one byte vector and carries them and their answers over a connection. Each
 * field added to a Request ends up in AddBytes, which keeps the header's length word current, so
 * the bytes can be sent after any field. On the way back the response header comes first, and its
 * length says how many bytes ReceiveMessage must take off the connection before the next answer
 * can be read. Outcome gives both receiving steps the same result codes.
 */
#include "api/framing.h"

#include <algorithm>
#include <cstring>

#include "api/api_log.h"
#include "api/api_state.h"
#include "api/socket_link.h"
#include "platform/coding.h"

namespace api {
namespace {

// recvall's result as a request result; closes `c` on failure.
int32_t Outcome(Connection* c, int64_t got) {
    // Tested ahead of the failure branch, so that a stop returns without closing the connection.
    if (got == kRecvStopped) return OSTREL_STOPPED;
    if (got < 0) {
        CloseConnection(c);
        return OSTREL_RECEIVE_FAILED;
    }
    return 0;
}

}  // namespace

// The vector starts as 20 zero bytes, so the length word at offset 16 already reads 0 for a
// request without fields.
Request::Request(int32_t command, int32_t server_kind) : bytes_(kRequestHeaderBytes) {
    platform::EncodeFixed32(&bytes_[0], static_cast<uint32_t>(kProtocol));
    platform::EncodeFixed32(&bytes_[4], static_cast<uint32_t>(Site().ospid));
    platform::EncodeFixed32(&bytes_[8], static_cast<uint32_t>(command));
    platform::EncodeFixed32(&bytes_[12], static_cast<uint32_t>(server_kind));
}

void Request::AddText(const char* text) {
    if (text == nullptr) {
        AddInt32(0);
        return;
    }
    AddText(text, std::strlen(text));
}

// The text "abc" adds 7 payload bytes: 03 00 00 00 and the three letters. An empty text still adds
// its count word.
void Request::AddText(const void* bytes, size_t count) {
    AddInt32(static_cast<int32_t>(count));
    AddBytes(bytes, count);
}

void Request::AddBytes(const void* bytes, size_t count) {
    if (count == 0) return;
    const auto* at = static_cast<const uint8_t*>(bytes);
    bytes_.insert(bytes_.end(), at, at + count);
    // Must follow the insert: the payload has its new size only then, and the insert may have
    // moved the storage.
    platform::EncodeFixed32(&bytes_[16], static_cast<uint32_t>(PayloadBytes()));
}

void Request::AddInt32(int32_t value) {
    uint8_t le[4];
    platform::EncodeFixed32(le, static_cast<uint32_t>(value));
    AddBytes(le, sizeof(le));
}

void Request::AddUInt64(uint64_t value) {
    uint8_t le[8];
    // Low half first makes all eight bytes little-endian: 10485760 (0xA00000) becomes 00 00 A0 00
    // 00 00 00 00.
    platform::EncodeFixed32(le, static_cast<uint32_t>(value));
    platform::EncodeFixed32(le + 4, static_cast<uint32_t>(value >> 32));
    AddBytes(le, sizeof(le));
}

int32_t SendRequest(Connection* c, const Request& request) {
    const std::vector<uint8_t>& bytes = request.Bytes();
    // A request holds at least its 20 header bytes, so a result of 0 is a failure too.
    if (sendall(c, bytes.data(), bytes.size()) <= 0) {
        CloseConnection(c);
        return OSTREL_SEND_FAILED;
    }
    return 0;
}

int32_t ReceiveResponseHeader(Connection* c, const std::atomic<int32_t>* stop, ResponseHeader* header) {
    uint8_t raw[kResponseHeaderBytes];
    const int32_t rc = Outcome(c, recvall(c, raw, sizeof(raw), stop));
    if (rc != 0) return rc;
    header->code = platform::DecodeFixedInt32(raw);
    header->reserved = platform::DecodeFixedInt32(raw + 4);
    header->length = platform::DecodeFixedInt32(raw + 8);
    if (header->length < 0) {
        // Without a usable length the start of the next answer is unknown, so the connection
        // cannot be used again.
        CloseConnection(c);
        return OSTREL_RECEIVE_FAILED;
    }
    return 0;
}

int32_t ReceiveMessage(Connection* c, const std::atomic<int32_t>* stop, int32_t length, char* buffer, size_t capacity) {
    if (buffer != nullptr && capacity > 0) std::memset(buffer, 0, capacity);
    if (length <= 0) return 0;
    const size_t total = static_cast<size_t>(length);
    // One byte is held back for the NUL, and the test keeps capacity - 1 from wrapping at 0. With
    // length 5000 and capacity 1024, 1023 bytes are kept and 3977 dropped.
    const size_t keep = capacity > 0 ? std::min(total, capacity - 1) : 0;
    if (keep > 0) {
        const int32_t rc = Outcome(c, recvall(c, buffer, keep, stop));
        if (rc != 0) return rc;
        buffer[keep] = '\0';
    }
    char scratch[4096];
    for (size_t left = total - keep; left > 0;) {
        const size_t chunk = std::min(left, sizeof(scratch));
        const int32_t rc = Outcome(c, recvall(c, scratch, chunk, stop));
        if (rc != 0) return rc;
        left -= chunk;
    }
    return 0;
}

// The server's return code is not judged here: a negative one still gives 0, so callers must look
// at header->code.
int32_t ExchangeWithoutMessage(Connection* c, const std::atomic<int32_t>* stop, const Request& request,
                               const char* step, ResponseHeader* header) {
    int32_t rc = SendRequest(c, request);
    if (rc != 0) return rc;
    rc = ReceiveResponseHeader(c, stop, header);
    if (rc != 0) return rc;
    if (header->length > 0) {
        Log(kLogError, "[%s] invalid result len = %d", step, header->length);
        rc = ReceiveMessage(c, stop, header->length, nullptr, 0);
        if (rc != 0) return rc;
    }
    Log(kLogDebug, "[%s] return code = %d", step, header->code);
    return 0;
}

}  // namespace api
