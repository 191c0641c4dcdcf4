#include "api/handle.h"

#include <mutex>
#include <unordered_set>

namespace api {
namespace {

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
    if (Registry().count(api) == 0 || api->magic != kHandleMagic) return OSTREL_DEAD_HANDLE;
    return 0;
}

void RegisterHandle(OstrelAPI* api) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().insert(api);
}

void UnregisterHandle(OstrelAPI* api) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().erase(api);
}

}  // namespace api
