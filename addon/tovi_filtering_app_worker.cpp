/*
 * Handles one share list entry per event: takes the entry at the application's index, queues it
 * for the filter if it is a video, and advances the index. A skipped entry signals the next event
 * itself; after a queued one the signal has to come from elsewhere.
 */
#include "addon/tovi_filtering_app_worker.h"

#include "addon/app_paths.h"
#include "addon/file_kind.h"
#include "addon/share_db_reader.h"
#include "addon/tovi_filtering_app.h"
#include "platform/debug_output.h"

namespace {

const char kFilterEnd[] = "------------------------ Filter End ---------------- \n";

}  // namespace

CToviFilteringAppWorker::CToviFilteringAppWorker() { InitEvent(kAutoReset); }

CToviFilteringAppWorker::~CToviFilteringAppWorker() { owner_.store(nullptr); }

bool CToviFilteringAppWorker::OnEvent() {
    busy_.store(true);
    // Clears busy_ on every way out; left set, it would make StopFiltering refuse to release
    // anything.
    struct Done {
        std::atomic<bool>* b;
        ~Done() { b->store(false); }
    } done{&busy_};

    CToviFilteringApp* app = owner_.load();
    if (app == nullptr) {
        platform::DebugOutput(kFilterEnd);
        return true;
    }
    uint32_t index = app->NextIndex();
    // With 3 entries, indexes 0 to 2 are handled and index 3 ends the run.
    if (index >= app->ShareList().Count()) {
        platform::DebugOutput(kFilterEnd);
        app->SetRunning(false);
        return true;
    }
    ShareFileEntry e = app->ShareList().EntryAt(index);
    bool submitted = false;
    if (!e.file_key.empty() && !e.file_path.empty() && !e.file_name.empty()) {
        // The host's folder paths end with "/": nothing goes in between.
        std::string full = e.file_path + e.file_name;
        FileKind s = ClassifyBySignature(full);
        FileKind x = ClassifyByExtension(ExtensionOf(full));
        // Either test is enough, so a video with a misleading extension is still queued.
        if (IsVideoKind(s) || IsVideoKind(x)) {
            app->Filter().QueueRequest(full, e.file_key);
            submitted = true;
        }
    }
    app->AdvanceIndex();
    if (!submitted) Signal();
    return true;
}
