// The add-on's application object: one run walks the host's share list once, checks every video
// file through the filter and stops at the end of the list, on the stop notice or when the host
// goes away. The shutdown always runs on the main thread.
#ifndef OSTREL_ADDON_TOVI_FILTERING_APP_H
#define OSTREL_ADDON_TOVI_FILTERING_APP_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Common_Src/EventChecker/EventChecker.h"
#include "Common_Src/EventChecker/EventGroup.h"
#include "addon/filter_db_writer.h"
#include "addon/msg_destroyer_server.h"
#include "addon/settings.h"
#include "addon/share_db_reader.h"
#include "addon/tovi_filtering_app_worker.h"
#include "addon/tovi_ostrel_filter.h"

// How often the main thread looks for the host.
constexpr int kHostPollMs = 500;

class CToviFilteringApp {
public:
    CToviFilteringApp();
    // In reverse order of construction. Only after StopFiltering returned true (or when nothing
    // was started).
    virtual ~CToviFilteringApp();
    CToviFilteringApp(const CToviFilteringApp&) = delete;
    CToviFilteringApp& operator=(const CToviFilteringApp&) = delete;

    // Where the host presence lock and the stop-notice socket live; set before StartFiltering.
    void SetRuntimeDir(const std::string& dir) { runtime_dir_ = dir; }

    // Starts the stop-notice server (first, so that a stop is heard while a database is waited
    // for), loads the share list, opens the filter database, connects the library and starts both
    // serving threads. False, with its diagnostic text, on any failure; the serving threads started
    // so far are stopped again.
    bool StartFiltering(const std::string& share_folder, const std::string& filter_name, const std::string& temp_folder,
                        const std::string& share_db_path, const AddonSettings& settings);
    // Returns when the run is over.
    void WatchHost();
    // The shutdown. False when a serving thread could not be stopped: it may still use what the
    // application holds, so the caller must end the process without releasing anything.
    bool StopFiltering();

    bool IsRunning() const { return running_.load() != 0; }
    void SetRunning(bool on) { running_.exchange(on ? 1 : 0); }
    // The stop notice: ends the run, or the start-up while it waits for a database. Never blocks.
    void HearStop();
    // Whether a wait for a database that the host holds may go on: at start-up until the stop
    // notice or the host's going away, afterwards while the run lasts.
    bool MayWaitForDatabase() const;
    // A file reached the filter and got no verdict row (not checked, or its verdict not written).
    void NoteFileWithoutVerdict() { without_verdict_.fetch_add(1); }
    uint32_t FilesWithoutVerdict() const { return without_verdict_.load(); }
    bool SignalMainWorker() { return main_worker_.Signal(); }
    uint32_t NextIndex() const { return next_index_.load(); }
    void AdvanceIndex() { next_index_.fetch_add(1); }
    ToviShredDBReader& ShareList() { return share_list_; }
    ToviFilterDBWriter& FilterDB() { return filter_db_; }
    CToviOstrelFilter& Filter() { return filter_; }

private:
    bool HostPresent() const;
    // Stops what StartFiltering had started when a later step fails.
    void StopStartedThreads();

    std::atomic<int32_t> running_{0};
    std::string share_db_path_;
    std::string share_folder_;
    std::string filter_name_;
    std::string temp_folder_;
    std::string runtime_dir_;
    ToviShredDBReader share_list_;
    ToviFilterDBWriter filter_db_;
    CToviOstrelFilter filter_;
    CEventChecker main_checker_;
    CEventGroup main_group_;
    CToviFilteringAppWorker main_worker_;
    std::atomic<uint32_t> next_index_{0};
    std::atomic<bool> stop_heard_{false};
    std::atomic<bool> started_{false};
    std::atomic<uint32_t> without_verdict_{0};
    int kicked_ = 0;
    std::unique_ptr<MsgDestroyer::Server> stop_server_;
};

#endif
