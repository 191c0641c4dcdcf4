// Turns one framed request into one answer: reads the payload of commands 1 to 7 with every length
// checked against the bytes present, asks the registry and the matcher, and builds the return code
// and message of the role that received it.
#ifndef OSTREL_TOOLS_REFSERVER_REQUEST_HANDLER_H
#define OSTREL_TOOLS_REFSERVER_REQUEST_HANDLER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "tools/ostrel-refserver/protocol.h"
#include "tools/ostrel-refserver/registry.h"
#include "tools/ostrel-refserver/window_store.h"

namespace refserver {

struct RequestHeader {
    int32_t protocol = 0;
    int32_t ospid = 0;
    int32_t command = 0;
    int32_t server_kind = 0;
    int32_t length = 0;
};

RequestHeader ParseRequestHeader(const uint8_t* bytes);

struct Response {
    int32_t code = 0;
    std::string message;
    bool close_after = false;  // the stream cannot be trusted any more
    std::string summary;       // for the request's log line
};

// The 12-byte header and the message.
std::string EncodeResponse(const Response& r);

// Whether the registry's back end answers: an outage is one ERROR line when the first request
// fails and one when the first request succeeds again, not a line per failed request.
class StoreHealth {
public:
    using Clock = std::chrono::steady_clock;
    using Sink = std::function<void(const std::string&)>;
    explicit StoreHealth(Sink sink) : sink_(std::move(sink)) {}
    void Failed(const std::string& what, Clock::time_point now = Clock::now());
    void Answered(Clock::time_point now = Clock::now());

private:
    Sink sink_;
    std::mutex mu_;
    bool down_ = false;
    Clock::time_point since_{};
    size_t failed_ = 0;
};

class RequestHandler {
public:
    // Without a store every registered window is compared (small registries, tools).
    // `health` is shared by the handlers of one server (one outage, one line); null: its own.
    explicit RequestHandler(Registry& registry, WindowStore* store = nullptr, StoreHealth* health = nullptr);

    Response Handle(Role role, const std::string& peer, const RequestHeader& header, const uint8_t* payload,
                    size_t size);

private:
    Response CheckByKey(Role role, const uint8_t* p, size_t n);
    Response CheckByHash(Role role, const uint8_t* p, size_t n);
    Response CheckByFeature(Role role, const uint8_t* p, size_t n);
    Response RegisterKey(Role role, const uint8_t* p, size_t n);
    Response RegisterArchive(Role role, const uint8_t* p, size_t n);
    Response CheckArchiveByHash(Role role, const uint8_t* p, size_t n);
    Response Logging(Role role, const std::string& peer, const uint8_t* p, size_t n);

    void Judge(Role role, const std::string& key, const FileIdentity& id, const Verdict& v);
    std::string ContentFields(Role role, const Content& c);

    Registry& registry_;
    WindowStore* store_;
    StoreHealth own_health_;
    StoreHealth* health_;
};

}  // namespace refserver

#endif
