// The stop-notice server reading one message from a local client, and the add-on's settings text
// (where the stop notice comes from). The first byte picks the part.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "addon/msg_destroyer_server.h"
#include "addon/settings.h"
#include "fuzz/fuzz_temp.h"
#include "platform/local_socket.h"

namespace {

constexpr char kNotice[] = "TOVI_STOP_NOTICE_01";  // 19 printable characters

class Count final : public MsgDestroyer::CServerInterface {
public:
    void OnDestroy() override {}
};

std::unique_ptr<MsgDestroyer::Server> g_server;

std::string SocketPath() { return fuzz::Temp().path() + "/" + MsgDestroyer::kPipeName; }

void EnsureServer() {
    if (g_server != nullptr) return;
    g_server = std::make_unique<MsgDestroyer::Server>(new Count, SocketPath(), kNotice);
    if (!g_server->StartServer()) std::abort();
}

// The server's thread may still be offering the socket; try for a while.
std::unique_ptr<platform::LocalSocket> ConnectToServer() {
    for (int i = 0; i < 2000; ++i) {
        auto client = platform::LocalSocket::Connect(SocketPath());
        if (client != nullptr) return client;
        usleep(1000);
    }
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1) {
        AddonSettings settings;
        std::string error;
        const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        if (ParseSettings(text, &settings, &error) && settings.stop_notice.size() != kStopNoticeLength)
            __builtin_trap();
        return 0;
    }
    EnsureServer();
    auto client = ConnectToServer();
    if (!client->Send(data + 1, size - 1)) return 0;
    // The server closes every client once it has read its message: wait for that, so that each
    // input is handled before the next.
    char ignored[1];
    client->Receive(ignored, sizeof ignored);
    client.reset();
    const std::string message(reinterpret_cast<const char*>(data + 1), size - 1);
    if (std::string(message.c_str()) == kNotice) g_server.reset();  // the notice ends the server
    return 0;
}
