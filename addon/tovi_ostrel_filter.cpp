#include "addon/tovi_ostrel_filter.h"

#include "addon/app_paths.h"
#include "addon/filter.h"
#include "platform/debug_output.h"
#include "platform/wait.h"

namespace {

constexpr int32_t kAlreadyInitialised = -902;
constexpr int32_t kAlreadyConnected = -200;

}  // namespace

bool IsLinkFailure(int32_t code) { return code == -300 || code == -301 || code == -203 || code == -302; }

CToviOstrelFilter::CToviOstrelFilter() : wake_(platform::Event::Create(platform::Event::kManualReset)) {}

CToviOstrelFilter::~CToviOstrelFilter() {
  ClearRequests();
  if (OstrelAPI* h = handle_.exchange(nullptr)) OstrelAPIDelete(h);
  interface_.reset();
}

bool CToviOstrelFilter::ConnectAPI(Ostrel::CFilterInterface* filter_interface, const std::string& temp_folder) {
  interface_.reset(filter_interface);
  if (interface_ != nullptr) interface_->SetFilter(this);
  MakeFolders(temp_folder);
  temp_folder_ = temp_folder;
  OstrelAPISetEnv(temp_folder_.c_str(), kFeatureTimeoutS);
  int32_t r = OstrelAPIInit(site_.c_str());
  if (r != 0 && r != kAlreadyInitialised) return false;
  OstrelAPI* h = OstrelAPINew();
  if (h == nullptr) return false;
  if (OstrelAPIConnect(h) != 0) {
    platform::DebugOutput("[Error] CToviOstrelFilter:ConnectAPI() Connect Failed !!\n");
    OstrelAPIDelete(h);
    return false;
  }
  handle_.store(h);
  queue_.AddWorker(&worker_);
  queue_.SetWorker(&worker_);
  worker_.SetOwner(this);
  return checker_.Start(&queue_, 1);
}

bool CToviOstrelFilter::QueueRequest(const std::string& path, const std::string& key) {
  std::unique_ptr<CFilter> request(new CFilter(path, key));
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

bool CToviOstrelFilter::EnterRequest() {
  // Paired with CloseForShutdown: either this sees closing, or the closer sees the request.
  in_request_.store(true);
  if (closing_.load()) {
    in_request_.store(false);
    return false;
  }
  return true;
}

void CToviOstrelFilter::NoteLinkDown(int32_t code) {
  if (!link_up_) return;
  link_up_ = false;
  platform::DebugOutputFormat("[ToviFiltering]\t\tServer link lost (%d); reconnecting\n", static_cast<int>(code));
}

bool CToviOstrelFilter::Reconnect() {
  // Without the event a wait could not be cut short at shutdown: no reconnect, the file is given up.
  if (wake_ == nullptr || closing_.load()) return false;
  platform::WaitFor(*wake_, reconnect_wait_ms_);
  if (closing_.load()) return false;
  int32_t r = OstrelAPIConnect(handle_.load());
  if (r != 0 && r != kAlreadyConnected) {
    reconnect_wait_ms_ = reconnect_wait_ms_ >= kReconnectMaxWaitMs / 2 ? kReconnectMaxWaitMs : reconnect_wait_ms_ * 2;
    return false;
  }
  reconnect_wait_ms_ = kReconnectFirstWaitMs;
  if (!link_up_) platform::DebugOutput("[ToviFiltering]\t\tServer link restored\n");
  link_up_ = true;
  return true;
}

void CToviOstrelFilter::CloseForShutdown() {
  closing_.store(true);
  if (wake_ != nullptr) wake_->Set();
  if (!in_request_.load() || handle_.load() == nullptr) return;
  // The stop call waits for the running check to end, and a check that was only starting clears
  // the stop flag: so a thread of its own repeats the call until the request is out.
  stopper_pause_ = platform::Event::Create(platform::Event::kManualReset);
  auto body = [this] {
    while (in_request_.load()) {
      OstrelAPIStopUploadCheck(handle_.load());
      if (stopper_pause_ != nullptr) platform::WaitFor(*stopper_pause_, kStopRepeatMs);
    }
    return 0u;
  };
  stopper_ = platform::Thread::CreateSuspended(body, platform::kThreadPriorityNormal);
  if (stopper_ != nullptr) stopper_->Resume();
}

bool CToviOstrelFilter::FinishClosing(int wait_ms) {
  if (stopper_ == nullptr) return true;
  if (platform::WaitFor(*stopper_->EndedEvent(), wait_ms) != 0) return false;
  stopper_.reset();
  return true;
}
