/*
 * Creates a worker's event at most once and signals it; a second InitEvent call, whatever its
 * mode, keeps the first event and returns true.
 */
#include "Common_Src/EventChecker/EventWorker.h"

CEventWorker::CEventWorker() = default;

CEventWorker::~CEventWorker() { event_.reset(); }

bool CEventWorker::InitEvent(int mode) {
    if (!event_) {
        if (mode == kManualReset) {
            event_ = platform::Event::Create(platform::Event::kManualReset);
        } else if (mode == kAutoReset) {
            event_ = platform::Event::Create(platform::Event::kAutoReset);
        }
    }
    return event_ != nullptr;
}

bool CEventWorker::OnEvent() { return false; }

bool CEventWorker::Signal() { return event_ && event_->Set(); }
