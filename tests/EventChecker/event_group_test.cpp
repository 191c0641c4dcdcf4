// Workers, groups and the schedule queue on their own, with the serving pass played by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/limits.h"
#include "platform/wait.h"
#include "tests/EventChecker/test_workers.h"

namespace {

using test::FunctionWorker;

// One pass of a serving thread without a stop event: snapshot, look (no waiting), dispatch.
// Returns the position run, or -1 when nothing was signalled.
int ServeOnce(CEventGroup& group) {
    std::vector<platform::Event*> events;
    if (!group.SnapshotEvents(&events)) return -2;
    const int r = platform::WaitForAny(events.data(), events.size(), 0);
    if (r < 0 || r == platform::kWaitTimeout) return -1;
    group.Execute(r);
    group.OnAfterDispatch();
    return r;
}

TEST(EventWorkerTest, EventModes) {
    CEventWorker none;
    EXPECT_EQ(none.GetEvent(), nullptr);
    EXPECT_FALSE(none.Signal());
    EXPECT_FALSE(none.InitEvent(2));
    EXPECT_FALSE(none.OnEvent());
    EXPECT_EQ(none.GetGroup(), nullptr);

    CEventWorker manual;
    ASSERT_TRUE(manual.InitEvent(CEventWorker::kManualReset));
    EXPECT_EQ(manual.GetEvent()->mode(), platform::Event::kManualReset);
    platform::Event* first = manual.GetEvent();
    EXPECT_TRUE(manual.InitEvent(CEventWorker::kAutoReset));  // keeps the event it has
    EXPECT_EQ(manual.GetEvent(), first);

    FunctionWorker automatic;
    EXPECT_EQ(automatic.GetEvent()->mode(), platform::Event::kAutoReset);
    EXPECT_FALSE(automatic.GetEvent()->IsSet());
}

TEST(EventGroupTest, NewGroupListsOnlyItsChangeWorker) {
    CEventGroup group;
    ASSERT_EQ(group.GetWorkerCount(), 1u);
    CEventChangeWorker* change = group.GetChangeWorker();
    EXPECT_EQ(group.GetWorkerAt(0), change);
    EXPECT_EQ(group.GetWorkerAt(1), nullptr);
    EXPECT_EQ(change->GetGroup(), &group);
    EXPECT_EQ(change->GetEvent()->mode(), platform::Event::kManualReset);
    EXPECT_FALSE(change->GetEvent()->IsSet());
    EXPECT_FALSE(change->GetReleaseEvent()->IsSet());
    EXPECT_EQ(change->GetWaiting(), 0);
    EXPECT_EQ(group.GetWaitTimeout(), CEventGroup::kInfinite);
    EXPECT_EQ(group.GetThreadCount(), 0);
    EXPECT_TRUE(group.OnTimeout());
    EXPECT_TRUE(group.OnAfterDispatch());
}

TEST(EventGroupTest, AddWorkerOnceDropsEarlierSignalAndAnnouncesTheChange) {
    CEventGroup group;
    FunctionWorker worker;
    worker.Signal();  // before it belongs to the group
    ASSERT_TRUE(group.AddWorker(&worker));
    EXPECT_EQ(worker.GetGroup(), &group);
    EXPECT_FALSE(worker.GetEvent()->IsSet());
    EXPECT_TRUE(group.GetChangeWorker()->GetEvent()->IsSet());

    // The change is seen first and, with one serving thread, reset by the barrier.
    group.SetThreadCount(1);
    EXPECT_EQ(ServeOnce(group), 0);
    EXPECT_FALSE(group.GetChangeWorker()->GetEvent()->IsSet());
    EXPECT_EQ(ServeOnce(group), -1);
    EXPECT_EQ(worker.runs(), 0);  // the early signal was dropped

    worker.Signal();
    group.GetChangeWorker()->Signal();
    EXPECT_EQ(ServeOnce(group), 0);  // the change worker comes before every other worker
    EXPECT_EQ(ServeOnce(group), 1);
    EXPECT_EQ(worker.runs(), 1);

    // Adding it again changes nothing, not even the change event.
    EXPECT_FALSE(group.AddWorker(&worker));
    EXPECT_EQ(group.GetWorkerCount(), 2u);
    EXPECT_FALSE(group.GetChangeWorker()->GetEvent()->IsSet());
    EXPECT_FALSE(group.AddWorker(nullptr));
}

TEST(EventGroupTest, HoldsAtMostOneWorkerLessThanAWaitCovers) {
    CEventGroup group;
    std::vector<std::unique_ptr<FunctionWorker>> workers;
    for (size_t i = 1; i < limits::kMaxGroupWorkers; ++i) {
        workers.push_back(std::make_unique<FunctionWorker>());
        ASSERT_TRUE(group.AddWorker(workers.back().get())) << i;
    }
    EXPECT_EQ(group.GetWorkerCount(), limits::kMaxGroupWorkers);
    FunctionWorker one_more;
    EXPECT_FALSE(group.AddWorker(&one_more));
    EXPECT_EQ(one_more.GetGroup(), nullptr);
    // The last worker is still reachable through a wait that also holds a stop event.
    group.GetChangeWorker()->GetEvent()->Reset();
    workers.back()->Signal();
    std::vector<platform::Event*> events{nullptr};
    ASSERT_TRUE(group.SnapshotEvents(&events));
    EXPECT_EQ(platform::WaitForAny(events.data(), events.size(), 0), static_cast<int>(limits::kMaxGroupWorkers));
}

TEST(EventGroupTest, ExecuteRefusesPositionsOutsideTheListAndWorkersWithoutGroup) {
    CEventGroup group;
    FunctionWorker worker;
    ASSERT_TRUE(group.AddWorker(&worker));
    for (int index : {2, 3, -1}) EXPECT_FALSE(group.Execute(index)) << index;
    EXPECT_EQ(worker.runs(), 0);
    EXPECT_TRUE(group.Execute(1));
    EXPECT_EQ(worker.runs(), 1);
    worker.SetGroup(nullptr);
    EXPECT_FALSE(group.Execute(1));
    EXPECT_EQ(worker.runs(), 1);
    FunctionWorker failing([] { return false; });
    ASSERT_TRUE(group.AddWorker(&failing));
    EXPECT_FALSE(group.Execute(2));
    EXPECT_EQ(failing.runs(), 1);
}

// Two threads woken by one change: the first parks until the second arrives, and the change
// event stays set until then, so neither can miss it.
TEST(EventGroupTest, ChangeBarrierLetsBothServingThreadsPass) {
    CEventGroup group;
    group.SetThreadCount(2);
    FunctionWorker worker;
    ASSERT_TRUE(group.AddWorker(&worker));
    CEventChangeWorker* change = group.GetChangeWorker();

    std::thread first([&] { EXPECT_TRUE(group.Execute(0)); });
    while (change->GetWaiting() != 1) std::this_thread::yield();
    EXPECT_TRUE(change->GetEvent()->IsSet());
    EXPECT_FALSE(change->GetReleaseEvent()->IsSet());

    std::thread second([&] { EXPECT_TRUE(group.Execute(0)); });
    first.join();
    second.join();
    EXPECT_FALSE(change->GetEvent()->IsSet());
    EXPECT_FALSE(change->GetReleaseEvent()->IsSet());  // reset by the last parked thread to leave
    EXPECT_EQ(change->GetWaiting(), 0);

    // The barrier can be passed again by the next change.
    FunctionWorker another;
    ASSERT_TRUE(group.AddWorker(&another));
    std::thread a([&] { group.Execute(0); });
    std::thread b([&] { group.Execute(0); });
    a.join();
    b.join();
    EXPECT_FALSE(change->GetEvent()->IsSet());
    EXPECT_EQ(change->GetWaiting(), 0);
}

TEST(EventScheduleQueueTest, RefusesItemsUntilAWorkerIsDesignated) {
    CEventScheduleQueue queue;
    int item = 1;
    EXPECT_FALSE(queue.Push(&item));
    EXPECT_EQ(queue.GetCount(), 0u);
    EXPECT_EQ(queue.Pop(), nullptr);

    FunctionWorker worker;
    worker.Signal();
    EXPECT_FALSE(queue.SetWorker(nullptr));
    ASSERT_TRUE(queue.SetWorker(&worker));
    EXPECT_EQ(queue.GetDesignatedWorker(), &worker);
    EXPECT_EQ(worker.GetGroup(), &queue);
    EXPECT_EQ(queue.GetWorkerCount(), 2u);
    EXPECT_FALSE(worker.GetEvent()->IsSet());

    ASSERT_TRUE(queue.Push(&item));
    EXPECT_TRUE(worker.GetEvent()->IsSet());
    EXPECT_EQ(queue.GetCount(), 1u);
    EXPECT_FALSE(queue.Push(nullptr));  // would read as "empty" at Pop
    EXPECT_EQ(queue.Pop(), &item);
    EXPECT_EQ(queue.Pop(), nullptr);

    FunctionWorker other;
    EXPECT_FALSE(queue.SetWorker(&other));
    EXPECT_EQ(queue.GetDesignatedWorker(), &worker);
    EXPECT_EQ(other.GetGroup(), nullptr);
}

TEST(EventScheduleQueueTest, WorkerAlreadyListedIsDesignatedButReportedFalse) {
    CEventScheduleQueue queue;
    FunctionWorker worker;
    ASSERT_TRUE(queue.AddWorker(&worker));
    EXPECT_FALSE(queue.SetWorker(&worker));
    EXPECT_EQ(queue.GetDesignatedWorker(), &worker);
    EXPECT_EQ(queue.GetWorkerCount(), 2u);
}

TEST(EventScheduleQueueTest, TwoItemsAreTakenOnePerWakeInOrder) {
    CEventScheduleQueue queue;
    std::vector<int*> taken;
    FunctionWorker worker([&] {
        if (void* item = queue.Pop()) taken.push_back(static_cast<int*>(item));
        return true;
    });
    ASSERT_TRUE(queue.SetWorker(&worker));
    queue.SetThreadCount(1);
    EXPECT_EQ(ServeOnce(queue), 0);  // the change from SetWorker
    int a = 1, b = 2;
    ASSERT_TRUE(queue.Push(&a));
    ASSERT_TRUE(queue.Push(&b));

    EXPECT_EQ(ServeOnce(queue), 1);
    EXPECT_EQ(taken, (std::vector<int*>{&a}));
    EXPECT_TRUE(worker.GetEvent()->IsSet());  // signalled again: one item left

    EXPECT_EQ(ServeOnce(queue), 1);
    EXPECT_EQ(taken, (std::vector<int*>{&a, &b}));
    EXPECT_FALSE(worker.GetEvent()->IsSet());  // nothing left, no further signal
    EXPECT_EQ(ServeOnce(queue), -1);
    EXPECT_EQ(worker.runs(), 2);
}

TEST(MutexHandlerTest, ReleasesWhatItHoldsOnce) {
    int released = 0;
    auto lock = [&] { return std::shared_ptr<void>(&released, [](int* n) { ++*n; }); };
    {
        CMutexHandler handler;
        EXPECT_FALSE(handler.IsValid());
        handler.Hold("first", lock());
        EXPECT_TRUE(handler.IsValid());
        EXPECT_EQ(handler.GetName(), "first");
        handler.Hold("second", lock());  // the first is let go
        EXPECT_EQ(released, 1);
        handler.Close();
        EXPECT_EQ(released, 2);
        EXPECT_FALSE(handler.IsValid());
        EXPECT_EQ(handler.GetName(), "second");
        handler.Hold("third", lock());
    }
    EXPECT_EQ(released, 3);
}

}  // namespace
