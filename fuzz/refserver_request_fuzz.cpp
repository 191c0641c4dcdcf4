// The reference server's side of a connection: a client that answered the greeting correctly and
// then sends arbitrary bytes, cut into requests by the session and answered by the handler. The
// registry holds one enrolled content with a video and an audio window, so that feature requests
// reach the matcher. With bit 1 of the first byte set, the client's handshake answer is fuzzed too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_temp.h"
#include "tools/ostrel-refserver/handshake.h"
#include "tools/ostrel-refserver/registry.h"
#include "tools/ostrel-refserver/request_handler.h"
#include "tools/ostrel-refserver/session.h"

namespace {

constexpr int kOspid = 7;
// A fresh registry now and then, so that keys registered by earlier inputs do not pile up.
constexpr int kInputsPerRegistry = 2000;

void Enroll(refserver::Registry* registry) {
    refserver::Content content;  // id 0: the next free one
    content.set = 3;
    content.audio_id = "AID";
    content.title = "enrolled";
    refserver::FileIdentity id;
    id.hash1 = std::string(24, 'A');
    id.hash2 = std::string(24, 'B');
    id.size = 1000;
    refserver::VideoPrint video;
    refserver::AudioPrint audio;
    for (uint32_t i = 0; i < 80; ++i) {
        video.samples.push_back({0x0123456789abcdefull * (i + 1), 0xfedcba9876543210ull ^ (i * 0x9e3779b9ull)});
        audio.words.push_back(0x9e3779b9u * (i + 1));
    }
    registry->AddEnrollment(content, "enrolled.avi", id, 60, {{0, video}}, {{0, audio}});
}

refserver::Registry& SharedRegistry() {
    static std::unique_ptr<refserver::Registry> registry;
    static int uses = 0;
    if (registry == nullptr || ++uses > kInputsPerRegistry) {
        registry.reset();
        const std::string path = fuzz::Temp().path() + "/registry.db";
        std::remove(path.c_str());
        registry = refserver::OpenRegistry(path);
        Enroll(registry.get());
        uses = 0;
    }
    return *registry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const refserver::Role role = (data[0] & 1) ? refserver::Role::kAudio : refserver::Role::kVideo;
    const bool fuzzed_answer = (data[0] & 2) != 0;
    ++data;
    --size;
    const refserver::HandshakeKey key{};
    const refserver::KeyRing keys(key);
    refserver::RequestHandler handler(SharedRegistry());
    refserver::Session session(role, "fuzz", keys, &handler);
    const std::string greeting = session.Output();
    session.Output().clear();
    if (!fuzzed_answer) {
        const std::string answer = refserver::ExpectedAnswer(key, greeting, kOspid);
        session.Feed(reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
        if (!session.Authenticated()) __builtin_trap();
    }
    while (size > 0 && !session.Closing()) {
        const size_t n = std::min(session.Wanted(), size);
        session.Feed(data, n);
        data += n;
        size -= n;
        session.Output().clear();
    }
    return 0;
}
