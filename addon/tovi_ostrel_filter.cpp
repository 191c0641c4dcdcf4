/*
 * Connects the filtering library, queues heap-allocated file checks for a serving thread and takes
 * the library handle down again. ConnectAPI publishes the handle only after a successful connect
 * and starts the serving thread last. The link state and the back-off wait carry over between
 * NoteLinkDown and Reconnect, and the gate decides whether Reconnect may still wait.
 */
#include "addon/tovi_ostrel_filter.h"

#include <utility>

#include "addon/app_paths.h"
#include "addon/filter.h"
#include "platform/debug_output.h"

bool IsLinkFailure(int32_t code) { return OSTREL_LINK_LOST(code); }

CToviOstrelFilter::CToviOstrelFilter() = default;

CToviOstrelFilter::~CToviOstrelFilter() {
    ClearRequests();
    // Exchanging in null keeps a handle that Shutdown has already deleted from being deleted
    // twice.
    if (OstrelAPI* h = handle_.exchange(nullptr)) OstrelAPIDelete(h);
    interface_.reset();
}

bool CToviOstrelFilter::ConnectAPI(Ostrel::CFilterInterface* filter_interface, const std::string& temp_folder) {
    // Ownership is taken before anything can fail, so the interface is freed with this object even
    // when ConnectAPI returns false.
    interface_.reset(filter_interface);
    if (interface_ != nullptr) interface_->SetFilter(this);
    MakeFolders(temp_folder);
    temp_folder_ = temp_folder;
    OstrelAPISetEnv(temp_folder_.c_str(), kFeatureTimeoutS);
    int32_t r = OstrelAPIInit(site_.c_str());
    if (r != 0 && r != OSTREL_ALREADY_INITIALISED) return false;
    OstrelAPI* h = OstrelAPINew();
    if (h == nullptr) return false;
    if (OstrelAPIConnect(h) != 0) {
        platform::DebugOutput("[Error] CToviOstrelFilter:ConnectAPI() Connect Failed !!\n");
        OstrelAPIDelete(h);
        return false;
    }
    // The handle and the worker's owner must be in place before Start, as requests may be served
    // from then on.
    handle_.store(h);
    queue_.AddWorker(&worker_);
    queue_.SetWorker(&worker_);
    worker_.SetOwner(this);
    return checker_.Start(&queue_, 1);
}

bool CToviOstrelFilter::QueueRequest(const std::string& path, const std::string& key) {
    std::unique_ptr<CFilter> request(new CFilter(path, key));
    // The queue owns the request only if Push accepts it; otherwise the unique_ptr frees it here.
    if (queue_.Push(request.get())) request.release();
    return true;
}

void CToviOstrelFilter::ClearRequests() {
    while (queue_.GetCount() != 0) delete static_cast<CFilter*>(queue_.Pop());
}

void CToviOstrelFilter::DisconnectAPI() {
    if (OstrelAPIDisconnect(handle_.load()) != 0) {
        platform::DebugOutput("[Error] CToviOstrelFilter:DisconnectAPI() Disconnect Failed !!\n");
    }
}

void CToviOstrelFilter::Shutdown() {
    OstrelAPI* h = handle_.exchange(nullptr);
    int32_t r = h != nullptr ? OstrelAPIDelete(h) : -1;
    if (r != 0) platform::DebugOutput("[Error] CToviOstrelFilter:Shutdown() DeleteAPI Failed !!\n");
}

void CToviOstrelFilter::NoteLinkDown(int32_t code) {
    if (!link_up_) return;
    link_up_ = false;
    platform::DebugOutputFormat("[ToviFiltering]\t\tServer link lost (%d); reconnecting\n", static_cast<int>(code));
}

bool CToviOstrelFilter::Reconnect() {
    // A wait that could not be cut short at shutdown is not made: no reconnect, the file is given up.
    if (!gate_.Pause(reconnect_wait_ms_)) return false;
    int32_t r = OstrelAPIConnect(handle_.load());
    if (r != 0 && r != OSTREL_ALREADY_CONNECTED) {
        // Comparing with half the maximum keeps the doubling within it: 1000, 2000, 4000, 8000 and
        // 16000 ms, then 30000, because 16000 is already past 15000.
        reconnect_wait_ms_ =
            reconnect_wait_ms_ >= kReconnectMaxWaitMs / 2 ? kReconnectMaxWaitMs : reconnect_wait_ms_ * 2;
        return false;
    }
    reconnect_wait_ms_ = kReconnectFirstWaitMs;
    if (!link_up_) platform::DebugOutput("[ToviFiltering]\t\tServer link restored\n");
    link_up_ = true;
    return true;
}

void CToviOstrelFilter::CloseForShutdown() {
    std::function<void()> stop;
    if (handle_.load() != nullptr) stop = [this] { OstrelAPIStopUploadCheck(handle_.load()); };
    gate_.Close(std::move(stop));
}
