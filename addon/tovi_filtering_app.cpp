/*
 * Runs the add-on from start-up to shutdown. StartFiltering brings up the stop server, share list,
 * filter database, library and main worker in that order; WatchHost sends the first signal and
 * polls until running_ drops to 0 or the host goes; StopFiltering then takes everything down. The
 * atomics running_, stop_heard_ and started_ carry a stop to the main thread and to database
 * waits.
 */
#include "addon/tovi_filtering_app.h"

#include "addon/app_paths.h"
#include "addon/tovi_destroy_notify.h"
#include "addon/tovi_ostrel_interface.h"
#include "platform/debug_output.h"
#include "platform/host_presence.h"
#include "platform/limits.h"
#include "platform/wait.h"

CToviFilteringApp::CToviFilteringApp() = default;

// The server's callback points back to this object, so the server goes while the members it uses
// still exist.
CToviFilteringApp::~CToviFilteringApp() { stop_server_.reset(); }

bool CToviFilteringApp::HostPresent() const { return platform::HostPresent(runtime_dir_); }

void CToviFilteringApp::HearStop() {
    // Flag first: a start-up that sets running afterwards sees it (see StartFiltering).
    stop_heard_.store(true);
    running_.exchange(0);
}

bool CToviFilteringApp::MayWaitForDatabase() const {
    if (stop_heard_.load()) return false;
    // The host watch does not run yet during the start-up.
    if (!started_.load()) return HostPresent();
    return running_.load() != 0;
}

bool CToviFilteringApp::StartFiltering(const std::string& share_folder, const std::string& filter_name,
                                       const std::string& temp_folder, const std::string& share_db_path,
                                       const AddonSettings& settings) {
    share_db_path_ = share_db_path;
    share_folder_ = share_folder;
    filter_name_ = filter_name;
    temp_folder_ = temp_folder;
    stop_server_.reset(new MsgDestroyer::Server(new CToviDestroyNotify(this),
                                                runtime_dir_ + "/" + MsgDestroyer::kPipeName, settings.stop_notice));
    stop_server_->StartServer();
    // Set before Read, which passes the callback to its connection only when it opens one.
    share_list_.SetWaitWhile([this] { return MayWaitForDatabase(); });
    filter_db_.SetWaitWhile([this] { return MayWaitForDatabase(); });
    const char* given_up =
        "[ToviFiltering]\t\tStart-up given up while waiting for a database (stop notice or host gone)\n";
    if (!share_list_.Read(share_db_path_)) {
        // False here means that a stop or the host's going away ended the wait, which the extra
        // text tells apart from a plain database error.
        if (!MayWaitForDatabase()) platform::DebugOutput(given_up);
        platform::DebugOutput("[Error ToviFiltering]\t\tToviShredDBReader\n");
        return false;
    }
    if (!filter_db_.Open(FilterDBPath(share_folder_, filter_name_))) {
        if (!MayWaitForDatabase()) platform::DebugOutput(given_up);
        platform::DebugOutput("[Error ToviFiltering]\t\tToviFilterDBWriter\n");
        return false;
    }
    filter_.SetSiteConfig(settings.site);
    if (!filter_.ConnectAPI(new CToviOstrelInterface(this), temp_folder_)) {
        platform::DebugOutput("[Error ToviFiltering]\t\tToviFiltering Fildering Start\n");
        StopStartedThreads();
        return false;
    }
    filter_.Checker().SetLowestPriority();
    // Set before the thread starts: without an owner the worker would end its event without
    // looking at the list.
    main_worker_.SetOwner(this);
    main_group_.AddWorker(&main_worker_);
    // This starts no walk yet; the worker's first signal comes from WatchHost.
    if (!main_checker_.Start(&main_group_, 1)) {
        platform::DebugOutput("[Error ToviFiltering]\t\tToviFiltering MainProcess Start\n");
        StopStartedThreads();
        return false;
    }
    started_.store(true);
    running_.exchange(1);
    // A stop heard during the start-up still ends the run (HearStop sets its flag first).
    if (stop_heard_.load()) running_.exchange(0);
    return true;
}

// Also called when ConnectAPI fails, before main_checker_ was started, so Stop has to cope with a
// checker that is not running.
void CToviFilteringApp::StopStartedThreads() {
    main_checker_.Stop();
    filter_.Checker().Stop();
}

void CToviFilteringApp::WatchHost() {
    // Leaves before the first signal, so with the host already gone no file is checked.
    if (!HostPresent()) return;
    std::unique_ptr<platform::Event> pause = platform::Event::Create(platform::Event::kManualReset);
    while (running_.load() != 0) {
        if (kicked_ == 0) {
            main_worker_.Signal();  // the walk of the share list begins
            kicked_ = 1;
        }
        // Nothing sets this event; it is a sleep, so a cleared running_ is noticed up to 500 ms
        // later.
        if (pause != nullptr) platform::WaitFor(*pause, kHostPollMs);
        if (!HostPresent()) break;
    }
}

bool CToviFilteringApp::StopFiltering() {
    // Cleared first, so that MayWaitForDatabase turns false and a thread waiting for a database
    // gives up before it is stopped below.
    running_.exchange(0);
    if (stop_server_ != nullptr) {
        stop_server_->StopServer();
        stop_server_.reset();
    }
    // The main worker is stopped before the queue is cleared, as it could otherwise add requests
    // afterwards.
    main_checker_.Stop();
    filter_.ClearRequests();
    // A check in the library cannot be cut off from outside; it is asked to stop, and no further
    // request may enter it.
    filter_.CloseForShutdown();
    filter_.Checker().Stop();
    // A worker still busy after Stop may be using the application, so nothing is disconnected or
    // freed.
    if (main_worker_.IsBusy() || !filter_.MayRelease(limits::kThreadReleaseWaitMs)) return false;
    filter_.DisconnectAPI();
    filter_.Shutdown();
    return true;
}
