/*
 * Makes API handles and keeps the set of live ones, so that a caller's pointer can be looked up
 * before it is read. One mutex guards the set for registering, unregistering and validating.
 */
#include "api/handle.h"

#include <mutex>
#include <new>
#include <unordered_set>

#include "api/api_log.h"

namespace api {
namespace {

// A function-local static is built on first use, so it is ready even for calls made during static
// initialization.
std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_set<const OstrelAPI*>& Registry() {
    static std::unordered_set<const OstrelAPI*> live;
    return live;
}

}  // namespace

int32_t ValidateHandle(const OstrelAPI* api) {
    if (api == nullptr) return OSTREL_NULL_HANDLE;
    std::lock_guard<std::mutex> lock(RegistryMutex());
    // The lookup must come first: magic is read only when the pointer is in the set.
    if (Registry().count(api) == 0 || api->magic != kHandleMagic) return OSTREL_DEAD_HANDLE;
    return 0;
}

void RegisterHandle(OstrelAPI* api) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().insert(api);
}

OstrelAPI* NewHandle(const Settings& settings) {
    OstrelAPI* api = new (std::nothrow) OstrelAPI();
    if (api == nullptr) {
        Log(kLogFatal, "[Init] Create api object failed.");
        return nullptr;
    }
    api->ark = ark::CreateArkDll(ark::kArkInterfaceVersion);
    if (api->ark == nullptr) {
        Log(kLogFatal, "[Init] Create ark object failed.");
        delete api;
        return nullptr;
    }
    static const int kArkOptions = 1;
    ark::SetArkEnv(&kArkOptions);
    api->settings = settings;
    api->m_sock.waits = api->m_sock_audio.waits = settings.waits;
    // Registered last, so that no half-made handle passes ValidateHandle; the failure paths above
    // need no unregistering.
    RegisterHandle(api);
    return api;
}

void UnregisterHandle(OstrelAPI* api) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().erase(api);
}

}  // namespace api
