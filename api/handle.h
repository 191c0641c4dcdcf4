// The API handle that a caller gets from OstrelAPINew, and the check every entry makes on it.
#ifndef OSTREL_API_HANDLE_H
#define OSTREL_API_HANDLE_H

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "api/settings.h"
#include "api/waits.h"
#include "ark/ark.h"
#include "ostrelapi.h"

struct ssl_st;

namespace api {

// One matching-server connection: the socket (-1 while closed) and the address of the last connect.
struct Connection {
    int32_t m_sock = -1;
    sockaddr_in address{};
    // The TLS session over m_sock when the site asks for TLS (owned; freed with the socket).
    ssl_st* tls = nullptr;
    // How long connecting and receiving may take on this link.
    Waits waits = ShippedWaits();
};

// The live value of OstrelAPI::magic; cleared before the handle's memory is released.
constexpr uint32_t kHandleMagic = 0xFFFBC8D8u;

// Server selector values: every handshake and request goes to the connection the selector names.
constexpr int32_t kSelectVideo = 1;
constexpr int32_t kSelectAudio = 2;

}  // namespace api

// Members in this order; the stop flag is written by OstrelAPIStopUploadCheck from another thread
// while the checking thread polls it, hence atomic (same place and size as a plain int32).
struct OstrelAPI {
    api::Connection m_sock;        // video server
    api::Connection m_sock_audio;  // audio server
    int32_t selector = api::kSelectVideo;
    uint32_t magic = api::kHandleMagic;
    ark::IArk* ark = nullptr;
    std::atomic<int32_t> stop{0};
    int32_t last_error = 0;
    // Fixed when the handle is made (its connections' waits are copied from it).
    api::Settings settings;
};

namespace api {

// 0 for a live handle, -101 for null, -102 for anything else (deleted, or never made by
// OstrelAPINew). A dead pointer is never dereferenced: live handles are registered at creation.
int32_t ValidateHandle(const OstrelAPI* api);

// A new live handle whose checks run with `settings` (ark object made, registered), or null
// (logged). OstrelAPINew is NewHandle(SettingsFromEnvironment()).
OstrelAPI* NewHandle(const Settings& settings);

// Registry of live handles, kept by OstrelAPINew and OstrelAPIDelete.
void RegisterHandle(OstrelAPI* api);
void UnregisterHandle(OstrelAPI* api);

// The connection the selector names: 1 the video connection, any other value the audio one.
inline Connection& SelectedConnection(OstrelAPI* api) {
    return api->selector == kSelectVideo ? api->m_sock : api->m_sock_audio;
}

}  // namespace api

#endif
