// The reference server's side of a connection: a client that answered the greeting correctly and
// then sends arbitrary bytes, cut into requests by the session and answered by the handler.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_temp.h"
#include "handshake.h"
#include "registry.h"
#include "request_handler.h"
#include "session.h"

namespace {

constexpr int kOspid = 7;
// A fresh registry now and then, so that keys registered by earlier inputs do not pile up.
constexpr int kInputsPerRegistry = 2000;

refserver::Registry& SharedRegistry() {
    static std::unique_ptr<refserver::Registry> registry;
    static int uses = 0;
    if (registry == nullptr || ++uses > kInputsPerRegistry) {
        registry.reset();
        const std::string path = fuzz::Temp().path() + "/registry.db";
        std::remove(path.c_str());
        registry = std::make_unique<refserver::Registry>(path);
        uses = 0;
    }
    return *registry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const refserver::Role role = (data[0] & 1) ? refserver::Role::kAudio : refserver::Role::kVideo;
    ++data;
    --size;
    refserver::HandshakeKey key{};
    refserver::RequestHandler handler(SharedRegistry());
    refserver::Session session(role, "fuzz", key, handler);
    const std::string greeting = session.Output();
    session.Output().clear();
    const std::string answer = refserver::ExpectedAnswer(key, greeting, kOspid);
    session.Feed(reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
    if (!session.Authenticated()) __builtin_trap();
    while (size > 0 && !session.Closing()) {
        const size_t n = std::min(session.Wanted(), size);
        session.Feed(data, n);
        data += n;
        size -= n;
        session.Output().clear();
    }
    return 0;
}
