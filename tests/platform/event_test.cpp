/*
 * Checks manual-reset and auto-reset events and the waits on them, first from one thread and then
 * across threads. A time limit of 0 turns a wait into a poll, so a state can be asserted without
 * sleeping, while -1 waits without limit. A wait for any event returns the position of the one it
 * found; it leaves a manual-reset event set and takes the signal of an auto-reset one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/wait.h"

namespace {

using platform::Event;
using platform::WaitForAll;
using platform::WaitForAny;

TEST(EventTest, ManualResetStaysSetUntilReset) {
    auto e = Event::Create(Event::kManualReset);
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->IsSet());
    EXPECT_EQ(platform::WaitFor(*e, 0), platform::kWaitTimeout);
    ASSERT_TRUE(e->Set());
    EXPECT_EQ(platform::WaitFor(*e, 0), 0);
    EXPECT_EQ(platform::WaitFor(*e, 0), 0);  // a wait does not consume it
    ASSERT_TRUE(e->Reset());
    EXPECT_FALSE(e->IsSet());
    EXPECT_TRUE(e->Reset());  // resetting an unset event is fine
}

// The event holds a flag and not a count, so three Set calls satisfy one wait and the next finds
// nothing. Reset also withdraws a signal that no wait has taken yet.
TEST(EventTest, AutoResetIsTakenOnceHoweverOftenSet) {
    auto e = Event::Create(Event::kAutoReset);
    ASSERT_TRUE(e);
    e->Set();
    e->Set();
    e->Set();
    EXPECT_EQ(platform::WaitFor(*e, 0), 0);
    EXPECT_EQ(platform::WaitFor(*e, 0), platform::kWaitTimeout);
    e->Set();
    e->Reset();
    EXPECT_EQ(platform::WaitFor(*e, 0), platform::kWaitTimeout);
}

TEST(EventTest, CreateRefusesUnknownMode) { EXPECT_EQ(Event::Create(static_cast<Event::Mode>(2)), nullptr); }

TEST(WaitTest, ReportsLowestSignalledPositionAndSkipsNull) {
    std::vector<std::unique_ptr<Event>> owned;
    std::vector<Event*> events;
    // Even positions are manual-reset and odd ones auto-reset, so 62 stays set after a wait
    // reports it and 41 does not.
    for (size_t i = 0; i < limits::kMaxWaitEvents; ++i) {
        owned.push_back(Event::Create(i % 2 ? Event::kAutoReset : Event::kManualReset));
        ASSERT_TRUE(owned.back());
        events.push_back(owned.back().get());
    }
    // The null keeps its slot, so later positions do not shift. A wait that still looked at event
    // 5 would return 5, which is lower than 41.
    events[5] = nullptr;
    owned[62]->Set();  // manual-reset
    owned[41]->Set();  // auto-reset
    owned[5]->Set();   // not in the wait
    EXPECT_EQ(WaitForAny(events.data(), events.size(), 0), 41);
    EXPECT_EQ(WaitForAny(events.data(), events.size(), 0), 62);  // 41 was taken
    EXPECT_EQ(WaitForAny(events.data(), events.size(), 0), 62);
    owned[0]->Set();
    EXPECT_EQ(WaitForAny(events.data(), events.size(), -1), 0);
}

TEST(WaitTest, RefusesBadCounts) {
    auto e = Event::Create(Event::kManualReset);
    // One unset event repeated is enough, since only the count is one too many. A wait that
    // accepted the array would time out instead of failing.
    std::vector<Event*> many(limits::kMaxWaitEvents + 1, e.get());
    EXPECT_EQ(WaitForAny(many.data(), 0, 0), platform::kWaitFailed);
    EXPECT_EQ(WaitForAny(many.data(), many.size(), 0), platform::kWaitFailed);
    EXPECT_EQ(WaitForAny(nullptr, 1, 0), platform::kWaitFailed);
    EXPECT_EQ(WaitForAll(many.data(), many.size(), 0), platform::kWaitFailed);
}

TEST(WaitTest, TimeLimitIsKept) {
    auto e = Event::Create(Event::kAutoReset);
    Event* one = e.get();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForAny(&one, 1, 30), platform::kWaitTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(WaitTest, SetFromAnotherThreadWakes) {
    auto e = Event::Create(Event::kAutoReset);
    // A plain int: the read after the wait is free of a race only because the signal orders the
    // two threads.
    int payload = 0;
    std::thread setter([&] {
        payload = 42;  // published by the signal
        e->Set();
    });
    EXPECT_EQ(platform::WaitFor(*e, -1), 0);
    EXPECT_EQ(payload, 42);
    setter.join();
}

// Many waiters on one auto-reset event: every signal is taken by exactly one of them.
TEST(WaitTest, AutoResetSignalGoesToOneWaiter) {
    auto e = Event::Create(Event::kAutoReset);
    auto stop = Event::Create(Event::kManualReset);
    constexpr int kWaiters = 4;
    constexpr int kSignals = 200;
    std::atomic<int> taken{0};
    auto done = Event::Create(Event::kAutoReset);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            // With stop at position 0, a result of 1 means a job signal was taken. Being
            // manual-reset, stop ends the loop of all the waiters with one Set.
            Event* events[] = {stop.get(), e.get()};
            while (WaitForAny(events, 2, -1) == 1) {
                taken.fetch_add(1);
                done->Set();
            }
        });
    }
    for (int i = 0; i < kSignals; ++i) {
        // The next Set comes only after a waiter has answered through done. Two Sets in a row
        // could merge into one signal, and the total would then fall short of 200.
        e->Set();
        ASSERT_EQ(platform::WaitFor(*done, 5000), 0);
    }
    stop->Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(taken.load(), kSignals);
}

TEST(WaitTest, WaitForAllNeedsEveryEvent) {
    auto a = Event::Create(Event::kManualReset);
    auto b = Event::Create(Event::kManualReset);
    auto c = Event::Create(Event::kAutoReset);
    Event* ab[] = {a.get(), b.get()};
    a->Set();
    EXPECT_EQ(WaitForAll(ab, 2, 20), platform::kWaitTimeout);
    std::thread setter([&] { b->Set(); });
    EXPECT_EQ(WaitForAll(ab, 2, -1), 0);
    setter.join();
    // Event c is unset, so a plain poll would time out; the failure shows that an auto-reset event
    // is refused in a wait for all.
    Event* with_auto[] = {a.get(), c.get()};
    EXPECT_EQ(WaitForAll(with_auto, 2, 0), platform::kWaitFailed);
}

}  // namespace
