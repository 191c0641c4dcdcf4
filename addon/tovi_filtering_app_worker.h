// The main worker: one share-list entry per signal. A video file goes to the filter, whose
// interface signals again when its check has ended; any other entry signals the next at once.
#ifndef OSTREL_ADDON_TOVI_FILTERING_APP_WORKER_H
#define OSTREL_ADDON_TOVI_FILTERING_APP_WORKER_H

#include <atomic>

#include "Common_Src/EventChecker/EventWorker.h"

class CToviFilteringApp;

class CToviFilteringAppWorker : public CEventWorker {
public:
    // With an auto-reset, unsignalled event; no owner.
    CToviFilteringAppWorker();
    ~CToviFilteringAppWorker() override;

    bool OnEvent() override;

    void SetOwner(CToviFilteringApp* owner) { owner_.store(owner); }
    // Whether a handler runs now (then the thread serving it may not be left behind).
    bool IsBusy() const { return busy_.load(); }

private:
    std::atomic<CToviFilteringApp*> owner_{nullptr};
    std::atomic<bool> busy_{false};
};

#endif
