// Signal-to-handler latency (median, 99th percentile) and schedule-queue throughput with one
// serving thread, the way the add-on uses its groups.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "Common_Src/EventChecker/EventFramework.h"
#include "platform/wait.h"

namespace {

using Clock = std::chrono::steady_clock;

class StampWorker : public CEventWorker {
public:
    StampWorker() {
        InitEvent(kAutoReset);
        done_ = platform::Event::Create(platform::Event::kAutoReset);
    }
    bool OnEvent() override {
        ran_at_ = Clock::now();
        done_->Set();
        return true;
    }
    platform::Event& done() { return *done_; }
    Clock::time_point ran_at() const { return ran_at_; }  // read after done() was taken

private:
    std::unique_ptr<platform::Event> done_;
    Clock::time_point ran_at_;
};

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

// From setting the worker's event to the first line of its handler on the serving thread.
void BM_SignalToHandler(benchmark::State& state) {
    CEventGroup group;
    StampWorker worker;
    group.AddWorker(&worker);
    CEventChecker checker;
    if (!checker.Start(&group, 1)) {
        state.SkipWithError("no serving thread");
        return;
    }
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        const auto set_at = Clock::now();
        worker.Signal();
        platform::WaitFor(worker.done(), platform::kWaitInfinite);
        const std::chrono::duration<double, std::micro> latency = worker.ran_at() - set_at;
        micros.push_back(latency.count());
        state.SetIterationTime(latency.count() / 1e6);
    }
    checker.Stop();
    if (!micros.empty()) {
        state.counters["median_us"] = Percentile(micros, 0.5);
        state.counters["p99_us"] = Percentile(micros, 0.99);
    }
}
BENCHMARK(BM_SignalToHandler)->UseManualTime()->Iterations(20000);

// Push a batch of items from the calling thread while the serving thread works them off one per
// wake (push, dispatch, pop), as the filter's queue does.
void BM_ScheduleQueueThroughput(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    CEventScheduleQueue queue;
    std::atomic<int> popped{0};
    auto drained = platform::Event::Create(platform::Event::kAutoReset);
    struct PopWorker : CEventWorker {
        bool OnEvent() override {
            if (queue->Pop() != nullptr && popped->fetch_add(1) + 1 == *target) drained->Set();
            return true;
        }
        CEventScheduleQueue* queue;
        std::atomic<int>* popped;
        platform::Event* drained;
        const int* target;
    } worker;
    worker.InitEvent(CEventWorker::kAutoReset);
    worker.queue = &queue;
    worker.popped = &popped;
    worker.drained = drained.get();
    worker.target = &batch;
    queue.SetWorker(&worker);
    CEventChecker checker;
    if (!checker.Start(&queue, 1)) {
        state.SkipWithError("no serving thread");
        return;
    }
    std::vector<int> items(static_cast<size_t>(batch));
    for (auto _ : state) {
        popped.store(0);
        for (int& item : items) queue.Push(&item);
        platform::WaitFor(*drained, platform::kWaitInfinite);
    }
    checker.Stop();
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_ScheduleQueueThroughput)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
