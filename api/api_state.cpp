/*
 * Keeps one process-wide state object in a function-local static and serves it through small
 * accessors. The base directory is copied under its own mutex and the single values are atomics,
 * while the site configuration is a plain struct read by reference without a lock.
 */
#include "api/api_state.h"

#include <atomic>

#include "platform/limits.h"

namespace api {
namespace {

struct State {
    std::mutex base_mutex;
    std::string base_dir = kDefaultBaseDir;
    std::atomic<int32_t> feature_timeout_s{kDefaultFeatureTimeoutS};
    SiteConfig site;
    std::atomic<int32_t> apitype{0};
    std::mutex check_mutex;
    std::mutex init_mutex;
    std::atomic<bool> initialised{false};
};

State& S() {
    static State state;
    return state;
}

}  // namespace

std::string BaseDir() {
    std::lock_guard<std::mutex> lock(S().base_mutex);
    return S().base_dir;
}

bool SetBaseDir(const char* dir) {
    const std::string value(dir);
    if (value.empty() || value.size() > limits::kMaxBaseDirBytes) return false;
    std::lock_guard<std::mutex> lock(S().base_mutex);
    S().base_dir = value;
    return true;
}

int32_t FeatureTimeoutS() { return S().feature_timeout_s.load(); }
void SetFeatureTimeoutS(int32_t seconds) { S().feature_timeout_s.store(seconds); }

const SiteConfig& Site() { return S().site; }
int32_t ApiType() { return S().apitype.load(); }
void SetApiType(int32_t apitype) { S().apitype.store(apitype); }

std::mutex& CheckMutex() { return S().check_mutex; }
bool Initialised() { return S().initialised.load(); }
std::mutex& InitMutex() { return S().init_mutex; }

// Afterwards Site().apitype and ApiType() agree. A later SetApiType changes only the atomic, so
// CanUseVideoApi and CanUseAudioApi follow that and not the stored record.
void StoreSite(const SiteConfig& site) {
    S().site = site;
    S().apitype.store(site.apitype);
}

void MarkInitialised() { S().initialised.store(true); }

}  // namespace api
