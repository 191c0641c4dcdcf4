// The checker's serving threads, their release and their reports.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/limits.h"
#include "platform/thread.h"
#include "platform/wait.h"
#include "tests/EventChecker/test_workers.h"

namespace {

using test::DebugCapture;
using test::FunctionWorker;

// Only a failing or badly loaded run uses up these five seconds, because the waits end as soon as
// the event comes.
constexpr int kLongWaitMs = 5000;  // what the test waits at most for something that should happen

// Manual reset keeps the event set once it has been set, so a wait that begins after the Set still
// passes. That suits marks given once, such as `entered` and `gate`.
std::unique_ptr<platform::Event> NewEvent() { return platform::Event::Create(platform::Event::kManualReset); }

// A worker whose handler reports on which thread it ran and then sets `done`.
struct RecordingWorker : FunctionWorker {
    // The base is built before `done`, `thread_id` and `nice` exist, so the lambda only stores
    // `this` here. The handler must not run before construction is over.
    RecordingWorker()
        : FunctionWorker([this] {
              thread_id = platform::CurrentThreadId();
              nice = getpriority(PRIO_PROCESS, 0);  // the calling thread's own nice value on Linux
              // Set last: a test that has waited on `done` then reads the thread id and nice value
              // stored by that same run.
              done->Set();
              return true;
          }) {}
    // Auto-reset, so each successful wait takes the signal and a loop can pair one wait with one
    // run. A manual-reset event would let the second round pass before its handler ran.
    std::unique_ptr<platform::Event> done = platform::Event::Create(platform::Event::kAutoReset);
    std::atomic<uint32_t> thread_id{0};
    // -100 lies outside the Linux nice range of -20 to 19, so a value never written cannot pass
    // for a real one.
    std::atomic<int> nice{-100};
};

// A worker whose handler says it has begun (`entered`) and then blocks until `gate` is set.
struct GatedWorker : FunctionWorker {
    // The wait on `gate` has no limit, so a test that signals this worker must also set the gate,
    // or its serving thread never ends.
    GatedWorker()
        : FunctionWorker([this] {
              entered->Set();
              platform::WaitFor(*gate, platform::kWaitInfinite);
              return true;
          }) {}
    std::unique_ptr<platform::Event> entered = NewEvent();
    std::unique_ptr<platform::Event> gate = NewEvent();
};

// Polls about once a millisecond and gives no result: when kLongWaitMs has passed it simply
// returns. A caller that depends on the condition has to check it again afterwards.
void WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWaitMs);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(EventCheckerTest, ShippedReleaseWaitIsFiveSeconds) {
    CEventChecker checker;
    // The number is written out here and for the constant below, so a change to either one fails
    // the test.
    EXPECT_EQ(checker.GetReleaseWaitMs(), 5000);
    EXPECT_EQ(limits::kThreadReleaseWaitMs, 5000);
    EXPECT_EQ(checker.GetPriority(), platform::kThreadPriorityNormal);
}

TEST(EventCheckerTest, StartRefusesNullGroupAndNoThreads) {
    CEventChecker checker;
    CEventGroup group;
    EXPECT_FALSE(checker.Start(nullptr, 1));
    EXPECT_FALSE(checker.Start(&group, 0));
    EXPECT_TRUE(checker.GetThreadIds().empty());
    // A refused Start must leave nothing behind, neither a group nor a listed thread.
    EXPECT_EQ(checker.GetGroup(), nullptr);
    EXPECT_TRUE(checker.Stop());  // never started
}

TEST(EventCheckerTest, ServingThreadRunsTheSignalledWorkerAndStopsQuietly) {
    DebugCapture capture;
    CEventGroup group;
    RecordingWorker worker;
    ASSERT_TRUE(group.AddWorker(&worker));
    // Declared after the group and the worker, so it is destroyed before them. On an early exit
    // from a failed ASSERT its threads are stopped while both still exist.
    CEventChecker checker;
    ASSERT_TRUE(checker.Start(&group, 1));
    EXPECT_EQ(group.GetThreadCount(), 1);
    EXPECT_EQ(checker.GetGroup(), &group);
    const std::vector<uint32_t> ids = checker.GetThreadIds();
    ASSERT_EQ(ids.size(), 1u);

    // Each run is awaited before the next signal. The worker's event is auto-reset and holds one
    // signal at most, so two signals in a row could merge into one run and leave the count below
    // 3.
    for (int i = 0; i < 3; ++i) {
        worker.Signal();
        ASSERT_EQ(platform::WaitFor(*worker.done, kLongWaitMs), 0);
    }
    EXPECT_EQ(worker.runs(), 3);
    EXPECT_EQ(worker.thread_id.load(), ids[0]);
    EXPECT_NE(worker.thread_id.load(), platform::CurrentThreadId());
    // The change from AddWorker was handled and reset by the one serving thread.
    WaitUntil([&] { return !group.GetChangeWorker()->GetEvent()->IsSet(); });
    EXPECT_FALSE(group.GetChangeWorker()->GetEvent()->IsSet());

    EXPECT_TRUE(checker.Stop());
    EXPECT_EQ(checker.GetGroup(), nullptr);
    EXPECT_TRUE(checker.GetThreadIds().empty());
    EXPECT_FALSE(checker.IsRunning());
    EXPECT_TRUE(checker.Stop());
    EXPECT_TRUE(capture.texts().empty());
}

TEST(EventCheckerTest, StartRightBeforeStopReleasesTheThreads) {
    // Repeated because the timing differs from round to round: Stop may come before a thread has
    // reached its first wait or while it is already waiting.
    for (int i = 0; i < 20; ++i) {
        CEventGroup group;
        CEventChecker checker;
        ASSERT_TRUE(checker.Start(&group, 2));
        EXPECT_TRUE(checker.Stop());
        EXPECT_TRUE(checker.GetThreadIds().empty());
    }
}

TEST(EventCheckerTest, WorkerAddedWhileServedTakesPart) {
    CEventGroup group;
    CEventChecker checker;
    ASSERT_TRUE(checker.Start(&group, 1));
    RecordingWorker worker;
    ASSERT_TRUE(group.AddWorker(&worker));
    worker.Signal();
    ASSERT_EQ(platform::WaitFor(*worker.done, kLongWaitMs), 0);
    // No polling is needed here: a wait picks the lowest signalled position and the change worker
    // is listed first, so the single thread had reset the change before it ran the worker.
    EXPECT_FALSE(group.GetChangeWorker()->GetEvent()->IsSet());
    // The worker was declared after the checker and is destroyed before it, so the threads have to
    // be stopped here and not by the checker's destructor.
    EXPECT_TRUE(checker.Stop());
}

TEST(EventCheckerTest, TwoServingThreadsPassTheChangeBarrierAndServeTheNewList) {
    DebugCapture capture;
    RecordingWorker workers[3];  // outlive the serving threads
    CEventGroup group;
    CEventChecker checker;
    ASSERT_TRUE(checker.Start(&group, 2));
    EXPECT_EQ(group.GetThreadCount(), 2);
    CEventChangeWorker* change = group.GetChangeWorker();
    for (RecordingWorker& worker : workers) {
        ASSERT_TRUE(group.AddWorker(&worker));
        // AddWorker leaves the change event set, so this cannot hold before the barrier has been
        // entered. The release event and the waiting count cover its other end, where a parked
        // thread has yet to leave.
        WaitUntil([&] {
            return !change->GetEvent()->IsSet() && !change->GetReleaseEvent()->IsSet() && change->GetWaiting() == 0;
        });
        EXPECT_FALSE(change->GetEvent()->IsSet());
        EXPECT_FALSE(change->GetReleaseEvent()->IsSet());
        EXPECT_EQ(change->GetWaiting(), 0);
        for (int i = 0; i < 5; ++i) {
            worker.Signal();
            ASSERT_EQ(platform::WaitFor(*worker.done, kLongWaitMs), 0);
        }
        EXPECT_EQ(worker.runs(), 5);  // one run per signal, on one of the two threads
    }
    EXPECT_TRUE(checker.Stop());
    // The three added workers and the group's own change worker.
    EXPECT_EQ(group.GetWorkerCount(), 4u);
    EXPECT_TRUE(capture.texts().empty());
}

// One thread busy in a handler, the other parked in the change barrier waiting for it: the stop
// frees the parked one, although the busy one ends without ever reaching the barrier.
TEST(EventCheckerTest, StopFreesAThreadParkedInTheChangeBarrier) {
    DebugCapture capture;
    GatedWorker busy;
    FunctionWorker added;
    CEventGroup group;
    ASSERT_TRUE(group.AddWorker(&busy));
    CEventChecker checker;
    ASSERT_TRUE(checker.Start(&group, 2));
    // Lets both threads take the change from the first AddWorker before `busy` is signalled, so
    // that the thread parked later belongs to the change made by the second AddWorker.
    WaitUntil([&] { return !group.GetChangeWorker()->GetEvent()->IsSet(); });
    busy.Signal();
    ASSERT_EQ(platform::WaitFor(*busy.entered, kLongWaitMs), 0);
    ASSERT_TRUE(group.AddWorker(&added));
    // The barrier expects two threads, but one is held in the handler of `busy`. The free one
    // takes the change and parks alone, so the count stays at 1.
    WaitUntil([&] { return group.GetChangeWorker()->GetWaiting() == 1; });
    ASSERT_EQ(group.GetChangeWorker()->GetWaiting(), 1);

    // Stop blocks this thread, so the gate must be opened from another one. The 20 ms let Stop
    // begin while the handler is still busy; without the opener it would sit out the whole release
    // wait and write a report.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        busy.gate->Set();
    });
    EXPECT_TRUE(checker.Stop());
    opener.join();
    EXPECT_TRUE(capture.texts().empty());
    EXPECT_EQ(platform::Thread::AbandonedRunning(), 0);
    // The freed thread must also take itself out of the count, although the barrier was never
    // completed.
    EXPECT_EQ(group.GetChangeWorker()->GetWaiting(), 0);
}

TEST(EventCheckerTest, FailingHandlerIsReportedOncePerSignalAndServingGoesOn) {
    DebugCapture capture;
    CEventGroup group;
    auto ran = platform::Event::Create(platform::Event::kAutoReset);
    FunctionWorker failing([&] {
        // Set while the handler is still running. The failure can be reported only after the
        // return, so a test that has seen `ran` does not yet know that the report is out.
        ran->Set();
        return false;
    });
    RecordingWorker good;
    ASSERT_TRUE(group.AddWorker(&failing));
    ASSERT_TRUE(group.AddWorker(&good));
    CEventChecker checker;
    // One thread only, which puts the passes in order: `good` cannot run until the last failing
    // pass, with its report, is finished.
    ASSERT_TRUE(checker.Start(&group, 1));
    for (int i = 0; i < 3; ++i) {
        failing.Signal();
        ASSERT_EQ(platform::WaitFor(*ran, kLongWaitMs), 0);
    }
    good.Signal();  // served after the last failure: every report is out by then
    ASSERT_EQ(platform::WaitFor(*good.done, kLongWaitMs), 0);
    EXPECT_TRUE(checker.Stop());
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 3u);
    // The text must match to the letter; only the digits after Count and Line are left open.
    const std::regex line(
        R"(\[Warning\] CEventChecker::OnChecker\(\) Exeute Err why~~\?\?\? \[2\]nCount \[\d+\]Line \n)");
    for (const auto& text : texts) EXPECT_TRUE(std::regex_match(text, line)) << text;
    // Equal lines mean equal digits too, so the reported count does not grow from one failure to
    // the next.
    EXPECT_EQ(texts[0], texts[2]);
}

TEST(EventCheckerTest, TimedOutWaitCallsOnTimeout) {
    struct TimingGroup : CEventGroup {
        bool OnTimeout() override {
            // fetch_add returns the old value: 0 at the first time-out and 1 at the second, which
            // sets the event. Waiting for the second shows that serving goes on after the first.
            if (timeouts.fetch_add(1) == 1) second->Set();
            return true;
        }
        std::atomic<int> timeouts{0};
        std::unique_ptr<platform::Event> second = NewEvent();
    } group;
    // A group waits without limit by default and nothing is signalled in this test, so the limit
    // has to be in place before the thread begins its first wait.
    group.SetWaitTimeout(5);
    CEventChecker checker;
    ASSERT_TRUE(checker.Start(&group, 1));
    EXPECT_EQ(platform::WaitFor(*group.second, kLongWaitMs), 0);
    EXPECT_TRUE(checker.Stop());
}

TEST(EventCheckerTest, QueueFilledBeforeServingIsWorkedOffOneItemPerWake) {
    struct CountingQueue : CEventScheduleQueue {
        bool OnAfterDispatch() override {
            // The base runs first, so whatever it does to the worker's event is over by the time
            // this dispatch is counted.
            const bool r = CEventScheduleQueue::OnAfterDispatch();
            dispatches.fetch_add(1);
            dispatched->Set();
            return r;
        }
        std::atomic<int> dispatches{0};
        std::unique_ptr<platform::Event> dispatched = platform::Event::Create(platform::Event::kAutoReset);
    } queue;
    std::vector<void*> taken;  // written on the serving thread, read after Stop
    FunctionWorker worker([&] {
        if (void* item = queue.Pop()) taken.push_back(item);
        return true;
    });
    ASSERT_TRUE(queue.SetWorker(&worker));
    int a = 1, b = 2;
    // Both pushes fall on one auto-reset event and leave a single wake. That wake takes `a`, and
    // the queue must signal again for `b`; after `b` nothing is left. Two items therefore give two
    // dispatches.
    ASSERT_TRUE(queue.Push(&a));
    ASSERT_TRUE(queue.Push(&b));
    queue.GetChangeWorker()->GetEvent()->Reset();  // only the items' wakes are counted

    CEventChecker checker;
    ASSERT_TRUE(checker.Start(&queue, 1));
    WaitUntil([&] { return queue.dispatches.load() == 2; });
    ASSERT_EQ(queue.dispatches.load(), 2);
    EXPECT_FALSE(worker.GetEvent()->IsSet());  // no signal after the last item
    queue.dispatched->Reset();
    // A wait for something that must not happen costs its full time whenever the test passes, so
    // it is kept to 50 ms.
    EXPECT_EQ(platform::WaitFor(*queue.dispatched, 50), platform::kWaitTimeout);
    EXPECT_TRUE(checker.Stop());
    EXPECT_EQ(worker.runs(), 2);
    EXPECT_EQ(queue.dispatches.load(), 2);
    EXPECT_EQ(taken, (std::vector<void*>{&a, &b}));
}

TEST(EventCheckerTest, StopWaitsForAHandlerThatFinishesInTime) {
    DebugCapture capture;
    CEventGroup group;
    auto entered = NewEvent();
    std::atomic<bool> finished{false};
    FunctionWorker worker([&] {
        entered->Set();
        // Long enough for Stop to meet a running handler, yet far below the release wait of 5000
        // ms, so Stop must wait it out and not report it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished = true;
        return true;
    });
    ASSERT_TRUE(group.AddWorker(&worker));
    CEventChecker checker;
    ASSERT_TRUE(checker.Start(&group, 1));
    worker.Signal();
    ASSERT_EQ(platform::WaitFor(*entered, kLongWaitMs), 0);
    EXPECT_TRUE(checker.Stop());
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(capture.texts().empty());
    EXPECT_EQ(platform::Thread::AbandonedRunning(), 0);
}

TEST(EventCheckerTest, StopReportsAHandlerThatBlocksPastTheReleaseWaitAndCompletes) {
    DebugCapture capture;
    CEventGroup group;
    GatedWorker worker;
    ASSERT_TRUE(group.AddWorker(&worker));
    CEventChecker checker;
    // Shortened from 5000 ms so that the wait runs out quickly while the gate is still closed.
    EventChecking::testing::SetReleaseWaitMs(checker, 100);
    ASSERT_TRUE(checker.Start(&group, 1));
    worker.Signal();
    ASSERT_EQ(platform::WaitFor(*worker.entered, kLongWaitMs), 0);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(checker.Stop());
    // Only a lower bound: Stop must have given the thread its full release wait. An upper bound
    // would depend on the load of the machine.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_TRUE(checker.GetThreadIds().empty());
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 1u);
    // The id expected in the report is that of the thread calling Stop, which is this one, and not
    // that of the blocked thread.
    const std::regex line("WARNING: \\[CEventChecker\\] Possible Deadlock detected! ThreadID: " +
                          std::to_string(platform::CurrentThreadId()) + " File: .*EventChecker\\.cpp Line: \\d+\n");
    EXPECT_TRUE(std::regex_match(texts[0], line)) << texts[0];

    // The thread was left running; once its handler returns it sees the stop and ends.
    EXPECT_EQ(platform::Thread::AbandonedRunning(), 1);
    // The thread let go still uses the worker and the group, so it must end before they leave
    // scope. The count is shared by the whole process, and other tests expect it to be 0.
    worker.gate->Set();
    WaitUntil([] { return platform::Thread::AbandonedRunning() == 0; });
    EXPECT_EQ(platform::Thread::AbandonedRunning(), 0);
    EXPECT_EQ(worker.runs(), 1);
}

// One thread of two runs a handler that throws: that thread ends quietly, the other serves on.
TEST(EventCheckerTest, HandlerThatThrowsEndsOnlyItsOwnThread) {
    DebugCapture capture;
    auto thrown = NewEvent();
    std::atomic<uint32_t> thrower{0};
    // The result type is spelled out because the body only throws; without a return statement it
    // would be deduced as void.
    FunctionWorker throwing([&]() -> bool {
        // Stored before `thrown` is set, so the id is there once the test's wait on that event
        // succeeds.
        thrower = platform::CurrentThreadId();
        thrown->Set();
        throw std::runtime_error("handler failed");
    });
    RecordingWorker good;
    CEventGroup group;
    ASSERT_TRUE(group.AddWorker(&throwing));
    ASSERT_TRUE(group.AddWorker(&good));
    CEventChecker checker;
    // Two threads are needed: the one that runs the throwing handler is lost, and a single one
    // would leave nobody to serve `good`.
    ASSERT_TRUE(checker.Start(&group, 2));
    throwing.Signal();
    ASSERT_EQ(platform::WaitFor(*thrown, kLongWaitMs), 0);
    for (int i = 0; i < 5; ++i) {
        good.Signal();
        ASSERT_EQ(platform::WaitFor(*good.done, kLongWaitMs), 0);
        EXPECT_NE(good.thread_id.load(), thrower.load());  // the thrower serves no more
    }
    EXPECT_TRUE(checker.Stop());
    EXPECT_EQ(throwing.runs(), 1);
    EXPECT_TRUE(capture.texts().empty());
    EXPECT_EQ(platform::Thread::AbandonedRunning(), 0);
}

// Threads made by CreateThreads alone serve nothing and end at once; a release still waits for
// them and lets go of their objects, so none is left running on a checker about to go.
TEST(EventCheckerTest, ReleaseTakesThreadsListedWithoutAGroup) {
    CEventChecker checker;
    ASSERT_TRUE(checker.CreateThreads(2));
    ASSERT_EQ(checker.GetThreadIds().size(), 2u);
    EXPECT_TRUE(checker.ReleaseThread());
    EXPECT_TRUE(checker.GetThreadIds().empty());
    EXPECT_EQ(platform::Thread::AbandonedRunning(), 0);
    // With nothing left to release, a second call still counts as success.
    EXPECT_TRUE(checker.ReleaseThread());
}

// A release that fails half-way (here its report cannot be written) makes Stop false; it neither
// escapes Stop nor ends the process, and a later Stop completes the release.
TEST(EventCheckerTest, StopReportsAReleaseThatFailsAsFalse) {
    CEventGroup group;
    GatedWorker worker;
    ASSERT_TRUE(group.AddWorker(&worker));
    CEventChecker checker;
    // The wait must run out while the handler is blocked, because only then is a report written
    // and the throwing sink reached.
    EventChecking::testing::SetReleaseWaitMs(checker, 10);
    ASSERT_TRUE(checker.Start(&group, 1));
    worker.Signal();
    ASSERT_EQ(platform::WaitFor(*worker.entered, kLongWaitMs), 0);

    platform::DebugSink old = platform::testing::SetDebugSink(
        [](const std::string&) { throw std::runtime_error("debugger output unavailable"); });
    // The result is kept and checked only after the old sink is back, so the throwing sink is in
    // place for this one call.
    const bool stopped = checker.Stop();
    platform::testing::SetDebugSink(std::move(old));
    EXPECT_FALSE(stopped);
    // The group is let go even when the release fails.
    EXPECT_EQ(checker.GetGroup(), nullptr);

    worker.gate->Set();
    // With the gate open and the full wait restored, the second Stop finds a thread that can end
    // in time. An abandoned count of 0 below shows it was not merely let go.
    EventChecking::testing::SetReleaseWaitMs(checker, limits::kThreadReleaseWaitMs);
    EXPECT_TRUE(checker.Stop());
    EXPECT_TRUE(checker.GetThreadIds().empty());
    EXPECT_EQ(platform::Thread::AbandonedRunning(), 0);
}

TEST(EventCheckerTest, LowestPriorityReachesServingThreadsAndLaterOnes) {
    const int own = getpriority(PRIO_PROCESS, 0);  // the suite may itself run under nice
    CEventGroup group;
    RecordingWorker worker;
    ASSERT_TRUE(group.AddWorker(&worker));
    CEventChecker checker;
    ASSERT_TRUE(checker.Start(&group, 1));
    worker.Signal();
    ASSERT_EQ(platform::WaitFor(*worker.done, kLongWaitMs), 0);
    // Under nice 19 there is nothing lower to tell apart: a thread that cannot be raised stays at
    // its creator's 19, and the comparison 19 < 19 would fail.
    if (own < 19) {
        EXPECT_LT(worker.nice.load(), 19);
    }

    checker.SetLowestPriority();
    EXPECT_EQ(checker.GetPriority(), platform::kThreadPriorityLowest);
    const uint32_t first = checker.GetThreadIds().at(0);
    // On Linux getpriority also takes the id of a single thread, so the change can be seen from
    // outside before the thread runs another handler.
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(first)), 19);
    worker.Signal();
    ASSERT_EQ(platform::WaitFor(*worker.done, kLongWaitMs), 0);
    EXPECT_EQ(worker.nice.load(), 19);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own);  // the controlling thread keeps its own

    // A thread made after SetLowestPriority must get that priority without a second call. It is
    // listed behind the first one, at ids[1].
    ASSERT_TRUE(checker.CreateThreads(1));
    const std::vector<uint32_t> ids = checker.GetThreadIds();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(ids[1])), 19);
    EXPECT_TRUE(checker.Stop());
}

TEST(EventCheckerTest, DestroyingAStartedCheckerStopsItsThreads) {
    CEventGroup group;
    RecordingWorker worker;
    ASSERT_TRUE(group.AddWorker(&worker));
    {
        // The inner scope ends without a Stop, so the destructor alone has to release both
        // threads, while the group and the worker live on.
        CEventChecker checker;
        ASSERT_TRUE(checker.Start(&group, 2));
    }
    EXPECT_EQ(platform::Thread::AbandonedRunning(), 0);
    // A thread that still served the group would run the handler and set `done`; the time-out
    // below shows that none does.
    worker.Signal();
    EXPECT_EQ(platform::WaitFor(*worker.done, 50), platform::kWaitTimeout);
}

}  // namespace
