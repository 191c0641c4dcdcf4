// The filter's worker: on each signal it pops one request from the filter's queue and runs it.
#ifndef OSTREL_ADDON_EVENT_FILTER_WORKER_H
#define OSTREL_ADDON_EVENT_FILTER_WORKER_H

#include <atomic>

#include "Common_Src/EventChecker/EventWorker.h"

class CToviOstrelFilter;

namespace Ostrel {

class CEventFilterWorker : public CEventWorker {
public:
    // With an auto-reset, unsignalled event.
    CEventFilterWorker();

    bool OnEvent() override;

    void SetOwner(CToviOstrelFilter* owner) { owner_.store(owner); }

private:
    std::atomic<CToviOstrelFilter*> owner_{nullptr};
};

}  // namespace Ostrel

#endif
