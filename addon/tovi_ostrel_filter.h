// The add-on's only contact with the filtering library: connects it at start-up, runs the upload
// check of one shared file at a time on its own serving thread, and releases the library at
// shutdown.
#ifndef OSTREL_ADDON_TOVI_OSTREL_FILTER_H
#define OSTREL_ADDON_TOVI_OSTREL_FILTER_H

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "Common_Src/EventChecker/EventChecker.h"
#include "Common_Src/EventChecker/EventScheduleQueue.h"
#include "addon/event_filter_worker.h"
#include "addon/filter_interface.h"
#include "addon/shutdown_gate.h"
#include "ostrelapi.h"

// One feature extraction may take this long (OstrelAPISetEnv).
constexpr int kFeatureTimeoutS = 60;
// A dropped server link (a server restarting): the wait before a reconnect starts here, doubles
// after each reconnect that fails up to the maximum, and starts here again once one succeeds.
constexpr int kReconnectFirstWaitMs = 1000;
constexpr int kReconnectMaxWaitMs = 30000;
// A file whose check failed on the link is checked again this many times, each after a reconnect,
// before it is given up (with its key on standard error) and the run goes on.
constexpr int kLinkRetries = 4;

// A check that failed because a server link was down, dropped or busy (OSTREL_LINK_LOST): no
// verdict on the file, the link has to be made again.
bool IsLinkFailure(int32_t code);

class CToviOstrelFilter {
public:
    CToviOstrelFilter();
    // Frees queued requests, deletes a handle still open and the interface. The serving thread
    // must have been stopped before.
    virtual ~CToviOstrelFilter();
    CToviOstrelFilter(const CToviOstrelFilter&) = delete;
    CToviOstrelFilter& operator=(const CToviOstrelFilter&) = delete;

    // The site configuration handed to OstrelAPIInit unchanged; set before ConnectAPI.
    void SetSiteConfig(const std::string& site) { site_ = site; }

    // Takes ownership of `filter_interface`, makes the temporary folder (with its parents), sets up
    // and connects the library and starts the serving thread. Main thread, once.
    bool ConnectAPI(Ostrel::CFilterInterface* filter_interface, const std::string& temp_folder);
    // Queues a check of the file; always true.
    bool QueueRequest(const std::string& path, const std::string& key);
    void ClearRequests();
    void DisconnectAPI();
    void Shutdown();

    // The shutdown's steps; see ShutdownGate for which thread may take which. CloseForShutdown runs
    // after ClearRequests and before the checker is stopped.
    void CloseForShutdown();
    bool RequestInFlight() const { return gate_.InRequest(); }
    bool FinishClosing(int wait_ms) { return gate_.FinishClosing(wait_ms); }
    bool MayRelease(int wait_ms) { return gate_.MayRelease(wait_ms); }

    OstrelAPI* Handle() const { return handle_.load(); }
    Ostrel::CFilterInterface* Interface() const { return interface_.get(); }
    CEventChecker& Checker() { return checker_; }
    CEventScheduleQueue& Queue() { return queue_; }
    const std::string& TempFolder() const { return temp_folder_; }

    // Around each request on the serving thread: false (and nothing held) once closing.
    bool EnterRequest() { return gate_.Enter(); }
    void LeaveRequest() { gate_.Leave(); }
    bool IsClosing() const { return gate_.IsClosing(); }

    // On the serving thread, after a check failed on the link: reports the loss once per outage.
    void NoteLinkDown(int32_t code);
    // On the serving thread: waits the back-off (cut short by CloseForShutdown), then connects the
    // links that are down. False when closing or when the connect failed.
    bool Reconnect();

private:
    std::atomic<OstrelAPI*> handle_{nullptr};
    std::unique_ptr<Ostrel::CFilterInterface> interface_;
    CEventChecker checker_;
    CEventScheduleQueue queue_;
    Ostrel::CEventFilterWorker worker_;
    std::string temp_folder_;
    std::string site_;
    ShutdownGate gate_;
    // Serving thread only.
    int reconnect_wait_ms_ = kReconnectFirstWaitMs;
    bool link_up_ = true;
};

#endif
