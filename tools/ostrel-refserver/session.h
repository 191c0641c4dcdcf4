// One client connection as a byte-stream state machine, free of sockets: it hands out the greeting,
// checks the answer, then cuts the stream into requests and queues the answers. The server feeds
// it exactly the bytes it asks for, so its buffer never holds more than one request.
#ifndef OSTREL_TOOLS_REFSERVER_SESSION_H
#define OSTREL_TOOLS_REFSERVER_SESSION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/ostrel-refserver/handshake.h"
#include "tools/ostrel-refserver/metrics.h"
#include "tools/ostrel-refserver/protocol.h"
#include "tools/ostrel-refserver/request_handler.h"

namespace refserver {

class Session {
public:
    // `keys` is looked up when the answer arrives, so a reload between greeting and answer counts.
    // `metrics` (may be null) counts the requests and refused handshakes. Without a handler, a
    // whole request waits (Waiting()) for the caller to take it and hand back its answer.
    Session(Role role, std::string peer, const KeyRing& keys, RequestHandler* handler, Metrics* metrics = nullptr);

    // Bytes to read next before anything can happen (at least 1 while open).
    size_t Wanted() const;
    // Takes up to Wanted() bytes; more is a caller error and is refused by closing.
    void Feed(const uint8_t* data, size_t size);

    // Bytes waiting to be sent; the caller removes what it sent.
    std::string& Output() { return out_; }
    // No more input will be taken; close once the output is gone.
    bool Closing() const { return state_ == State::kClosing; }
    // A whole request waits for its answer; nothing is read meanwhile.
    bool Waiting() const { return state_ == State::kWaiting; }
    struct Pending {
        RequestHeader header;
        std::vector<uint8_t> payload;
    };
    Pending TakePending();
    // The answer to the waiting request: queued, logged and counted as an inline one would be.
    void Complete(const Response& r, double ms);
    bool Authenticated() const { return state_ != State::kAnswer && ospid_ >= 0; }
    // The site number of an authenticated session, else -1.
    int site() const { return Authenticated() ? ospid_ : -1; }
    // The server cannot take the authenticated session in: its next request is answered
    // "server busy" (the library's -206) and the connection closed.
    void RefuseBusy() { busy_ = true; }
    bool RefusedBusy() const { return busy_; }
    Role role() const { return role_; }
    const std::string& peer() const { return peer_; }

private:
    enum class State { kAnswer, kHeader, kPayload, kWaiting, kClosing };
    void Step();
    void Answer(const Response& r, double ms);

    Role role_;
    std::string peer_;
    const KeyRing& keys_;
    RequestHandler* handler_;
    Metrics* metrics_;
    std::string greeting_;
    State state_ = State::kAnswer;
    std::vector<uint8_t> in_;
    RequestHeader header_;
    int ospid_ = -1;
    bool busy_ = false;
    std::string out_;
};

}  // namespace refserver

#endif
