/*
 * Each signal serves at most one queued request, which is deleted here once it has run; a missing
 * owner or an empty queue is no error.
 */
#include "addon/event_filter_worker.h"

#include <memory>

#include "addon/filter.h"
#include "addon/tovi_ostrel_filter.h"

namespace Ostrel {

CEventFilterWorker::CEventFilterWorker() { InitEvent(kAutoReset); }

bool CEventFilterWorker::OnEvent() {
    CToviOstrelFilter* owner = owner_.load();
    if (owner == nullptr) return true;
    std::unique_ptr<CFilter> request(static_cast<CFilter*>(owner->Queue().Pop()));
    if (request == nullptr) return true;
    request->RequestFilter(owner);
    return true;
}

}  // namespace Ostrel
