#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "addon/shutdown_gate.h"

namespace {

// Bounded polling: no test here depends on how fast a thread runs.
template <typename Predicate>
bool WaitUntil(Predicate done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

TEST(ShutdownGateTest, RequestInTheLibraryIsAskedToStopUntilItLeaves) {
    ShutdownGate gate;
    ASSERT_TRUE(gate.Enter());
    std::atomic<int> stops{0};
    gate.Close([&] { stops.fetch_add(1); });
    EXPECT_TRUE(gate.IsClosing());
    // A check that was only starting clears the stop flag: the request is asked again.
    EXPECT_TRUE(WaitUntil([&] { return stops.load() >= 2; }));
    EXPECT_TRUE(gate.InRequest());
    EXPECT_FALSE(gate.MayRelease(0));
    gate.Leave();
    EXPECT_TRUE(gate.FinishClosing(10000));
    const int after = stops.load();
    EXPECT_FALSE(gate.Enter());  // nothing enters once closing
    EXPECT_FALSE(gate.InRequest());
    EXPECT_FALSE(gate.Pause(10000));
    EXPECT_EQ(stops.load(), after);
}

TEST(ShutdownGateTest, CloseWithoutRequestStartsNoStopperAndEndsAPause) {
    ShutdownGate gate;
    EXPECT_TRUE(gate.Pause(1));
    std::atomic<bool> paused{true};
    std::thread waiter([&] { paused.store(gate.Pause(600000)); });
    std::atomic<int> stops{0};
    gate.Close([&] { stops.fetch_add(1); });
    waiter.join();  // a ten-minute wait, cut short
    EXPECT_FALSE(paused.load());
    EXPECT_TRUE(gate.FinishClosing(0));
    EXPECT_EQ(stops.load(), 0);
    EXPECT_FALSE(gate.Enter());
}

TEST(ShutdownGateTest, NothingToAskLeavesTheRequestToItself) {
    ShutdownGate gate;
    ASSERT_TRUE(gate.Enter());
    gate.Close({});
    EXPECT_TRUE(gate.InRequest());
    EXPECT_TRUE(gate.FinishClosing(0));
    gate.Leave();
    EXPECT_FALSE(gate.InRequest());
}

}  // namespace
