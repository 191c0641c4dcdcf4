// A matching server's answers: the fuzzed bytes are everything the server sends on one connection
// (greeting, then response headers and messages), fed through a socket pair to the handshake and
// the key, hash and logging requests until the connection fails. Server error texts go to the log.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/client_validation.h"
#include "api/handle.h"
#include "api/requests.h"
#include "api/socket_link.h"
#include "fuzz/fuzz_temp.h"
#include "ostrelapi.h"

namespace {

std::string g_hash_file;

void InitOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    const std::string dir = fuzz::Temp().path();
    OstrelAPISetEnv(dir.c_str(), 0);
    if (OstrelAPIInit("ospid=7;video_ip=127.0.0.1;video_port=1;audio_ip=127.0.0.1;audio_port=1;"
                      "console_level=OFF;file_level=ERROR;apitype=3;handshake_key=0011223344556677") != 0)
        std::abort();
    g_hash_file = dir + "/hashed";
    FILE* f = std::fopen(g_hash_file.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fputs("a small file to hash", f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InitOnce();
    if (size < 1) return 0;
    const uint8_t plan = data[0];
    ++data;
    --size;

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    int buffer = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    shutdown(fds[1], SHUT_WR);  // the server closes after its last byte

    OstrelAPI* api = OstrelAPINew();
    api->selector = (plan & 1) ? api::kSelectAudio : api::kSelectVideo;
    api::SelectedConnection(api).m_sock = fds[0];

    if (api::ClientValidation(api) == 0) {
        OstrelResult record{};
        for (int i = 0; i < 64 && api::IsOpen(api::SelectedConnection(api)); ++i) {
            switch (((plan >> 1) + i) & 3) {
                case 0: api::RegisterKey(api, "key", "title", "url"); break;
                case 1: api::CheckByKey(api, "key", nullptr, "url", &record); break;
                case 2: api::CheckByHash(api, "key", g_hash_file.c_str(), &record); break;
                case 3: api::Logging(api, "key"); break;
            }
        }
    }
    api::CloseConnection(&api->m_sock);
    api::CloseConnection(&api->m_sock_audio);
    OstrelAPIDelete(api);
    close(fds[1]);
    return 0;
}
