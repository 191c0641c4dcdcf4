// OstrelAPIConnectArg, OstrelAPIConnectArg2, OstrelAPIConnect, OstrelAPIDisconnect.
#include "api/api_log.h"
#include "api/api_state.h"
#include "api/client_validation.h"
#include "api/handle.h"
#include "api/socket_link.h"
#include "api/tls_link.h"

#include <cstdio>
#include <string>

namespace {

// Connects one server and runs the handshake. A failed connect leaves nothing behind: a later
// connect simply tries again.
int32_t ConnectServer(OstrelAPI* api, int32_t selector, const char* host, int32_t port) {
    api::Connection* c = selector == api::kSelectVideo ? &api->m_sock : &api->m_sock_audio;
    api::Log(api::kLogDebug,
             selector == api::kSelectVideo ? "[APIConnect] api->m_sock.m_sock = %d"
                                           : "[APIConnect] api->m_sock_audio.m_sock = %d",
             c->m_sock);
    if (api::IsOpen(*c)) return OSTREL_ALREADY_CONNECTED;
    if (!api::CreateSocket(c)) return OSTREL_SOCKET_FAILED;
    int error = 0;
    if (!api::ConnectHost(c, host, port, &error)) {
        api::Log(api::kLogFatal, "Socket Connect Failed: %d", error);
        return OSTREL_UNREACHABLE;
    }
    if (api::Site().tls) {
        std::string why;
        if (!api::StartTls(c, host, api::Site(), &why)) {
            // A server that cannot prove who it is was never reached: no verdict can come from it.
            api::Log(api::kLogFatal, "[APIConnect] TLS to %s:%d failed: %s", host, static_cast<int>(port), why.c_str());
            std::fprintf(stderr, "ostrelapi: TLS to %s:%d failed: %s\n", host, static_cast<int>(port), why.c_str());
            api::CloseConnection(c);
            return OSTREL_UNREACHABLE;
        }
    }
    api->selector = selector;
    return api::ClientValidation(api);
}

// Connects every link the api type names that is down; a link that is up is left as it is. -200
// only when every named link was up already, so that a caller restoring a dropped link hears 0.
int32_t ConnectEnabled(OstrelAPI* api, const char* video_host, int32_t video_port, const char* audio_host,
                       int32_t audio_port) {
    bool restored = false;
    bool already_up = false;
    int32_t last = 0;
    if (api::CanUseVideoApi()) {
        const int32_t rc = ConnectServer(api, api::kSelectVideo, video_host, video_port);
        if (rc < 0 && rc != OSTREL_ALREADY_CONNECTED) return rc;
        (rc == OSTREL_ALREADY_CONNECTED ? already_up : restored) = true;
        last = api::kSelectVideo;
    }
    if (api::CanUseAudioApi()) {
        const int32_t rc = ConnectServer(api, api::kSelectAudio, audio_host, audio_port);
        if (rc < 0 && rc != OSTREL_ALREADY_CONNECTED) return rc;
        (rc == OSTREL_ALREADY_CONNECTED ? already_up : restored) = true;
        last = api::kSelectAudio;
    }
    if (already_up && !restored) return OSTREL_ALREADY_CONNECTED;
    // As after a connect from nothing: requests go to the last server named.
    if (last != 0) api->selector = last;
    return 0;
}

}  // namespace

extern "C" {

OSTRELAPI_EXPORT int32_t OstrelAPIConnectArg(OstrelAPI* api, const char* host, int32_t port) {
    const int32_t rc = api::ValidateHandle(api);
    if (rc != 0) return rc;
    return ConnectServer(api, api::kSelectVideo, host, port);
}

OSTRELAPI_EXPORT int32_t OstrelAPIConnectArg2(OstrelAPI* api, const char* video_host, int32_t video_port,
                                              const char* audio_host, int32_t audio_port, int32_t apitype) {
    const int32_t rc = api::ValidateHandle(api);
    if (rc != 0) return rc;
    if (apitype != 0) api::SetApiType(apitype);
    return ConnectEnabled(api, video_host, video_port, audio_host, audio_port);
}

OSTRELAPI_EXPORT int32_t OstrelAPIConnect(OstrelAPI* api) {
    const int32_t rc = api::ValidateHandle(api);
    if (rc != 0) return rc;
    const api::SiteConfig& site = api::Site();
    return ConnectEnabled(api, site.video_ip, site.video_port, site.audio_ip, site.audio_port);
}

OSTRELAPI_EXPORT int32_t OstrelAPIDisconnect(OstrelAPI* api) {
    const int32_t rc = api::ValidateHandle(api);
    if (rc != 0) return rc;
    if (api::CanUseVideoApi()) {
        if (!api::IsOpen(api->m_sock)) return OSTREL_NOT_CONNECTED;
        api::CloseConnection(&api->m_sock);
        api::Log(api::kLogDebug, "[APIDisconnect] Video server disconnect Success");
    }
    if (api::CanUseAudioApi()) {
        if (!api::IsOpen(api->m_sock_audio)) return OSTREL_NOT_CONNECTED;
        api::CloseConnection(&api->m_sock_audio);
        api::Log(api::kLogDebug, "[APIDisconnect] Audio server disconnect Success");
    }
    return 0;
}

}  // extern "C"
