// Small workers and a debug-output capture shared by the event framework tests.
#ifndef OSTREL_TESTS_EVENTCHECKER_TEST_WORKERS_H
#define OSTREL_TESTS_EVENTCHECKER_TEST_WORKERS_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Common_Src/EventChecker/EventFramework.h"
#include "platform/debug_output.h"

namespace test {

// A worker with an auto-reset event whose handler is a function; counts its runs.
class FunctionWorker : public CEventWorker {
public:
    explicit FunctionWorker(std::function<bool()> handler = [] { return true; }) : handler_(std::move(handler)) {
        InitEvent(kAutoReset);
    }
    bool OnEvent() override {
        runs_.fetch_add(1);
        return handler_();
    }
    int runs() const { return runs_.load(); }

private:
    std::function<bool()> handler_;
    std::atomic<int> runs_{0};
};

// Collects every debug text while it lives.
class DebugCapture {
public:
    DebugCapture() {
        old_ = platform::testing::SetDebugSink([this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mu_);
            texts_.push_back(text);
        });
    }
    ~DebugCapture() { platform::testing::SetDebugSink(std::move(old_)); }
    std::vector<std::string> texts() const {
        std::lock_guard<std::mutex> lock(mu_);
        return texts_;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> texts_;
    platform::DebugSink old_;
};

}  // namespace test

#endif
