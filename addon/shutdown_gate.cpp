/*
 * Lets requests in until closing starts, then has a second thread repeat the stop call while a
 * request is still in.
 */
#include "addon/shutdown_gate.h"

#include <utility>

#include "platform/wait.h"

ShutdownGate::ShutdownGate() : wake_(platform::Event::Create(platform::Event::kManualReset)) {}

bool ShutdownGate::Enter() {
    in_request_.store(true);
    if (closing_.load()) {
        // Taken back, or the refused request would keep the stopper looping and MayRelease
        // answering false.
        in_request_.store(false);
        return false;
    }
    return true;
}

bool ShutdownGate::Pause(int ms) {
    if (wake_ == nullptr || closing_.load()) return false;
    platform::WaitFor(*wake_, ms);
    // Read again, since the wait may have ended through Close rather than the time-out.
    return !closing_.load();
}

void ShutdownGate::Close(std::function<void()> stop_request) {
    closing_.store(true);
    if (wake_ != nullptr) wake_->Set();
    // With no request in, no stopper is needed: Enter refuses later ones.
    if (!in_request_.load() || !stop_request) return;
    stop_request_ = std::move(stop_request);
    // Nothing sets this event; waiting on it only spaces out the stop calls.
    stopper_pause_ = platform::Event::Create(platform::Event::kManualReset);
    auto body = [this] {
        while (in_request_.load()) {
            stop_request_();
            if (stopper_pause_ != nullptr) platform::WaitFor(*stopper_pause_, kStopRepeatMs);
        }
        return 0u;
    };
    stopper_ = platform::Thread::CreateSuspended(body, platform::kThreadPriorityNormal);
    if (stopper_ != nullptr) stopper_->Resume();
}

bool ShutdownGate::FinishClosing(int wait_ms) {
    if (stopper_ == nullptr) return true;
    // On a time-out stopper_ is kept, so a later call can wait again.
    if (platform::WaitFor(*stopper_->EndedEvent(), wait_ms) != 0) return false;
    stopper_.reset();
    return true;
}

bool ShutdownGate::MayRelease(int wait_ms) {
    if (in_request_.load()) return false;
    // The request is out, so the stop call returns at once and the stopper ends.
    return FinishClosing(wait_ms) && platform::Thread::AbandonedRunning() == 0;
}
