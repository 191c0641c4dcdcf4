/*
 * Runs short bodies on platform::Thread and follows them from suspended creation through a single
 * resume to the exit code, or to an owner that lets go early. Ends are awaited with time limits,
 * so a stuck thread shows up as a failed check. Manual-reset events hold a body in place while the
 * test looks at it. The last test covers redirecting debug output.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/thread.h"
#include "platform/wait.h"

namespace {

using platform::Thread;

TEST(ThreadTest, RunsOnlyAfterResumeAndKeepsExitCode) {
    std::atomic<bool> ran{false};
    // A plain integer is enough: it is read only after the wait for the thread's end, whereas
    // `ran` is also read before that.
    uint32_t seen_id = 0;
    auto t = Thread::CreateSuspended(
        [&] {
            ran = true;
            seen_id = platform::CurrentThreadId();
            return 7u;
        },
        platform::kThreadPriorityNormal);
    ASSERT_TRUE(t);
    EXPECT_GT(t->Id(), 0);
    EXPECT_FALSE(t->IsStarted());
    // The wait is meant to time out; it gives a thread that started too early 20 ms to show
    // itself.
    EXPECT_EQ(platform::WaitFor(*t->EndedEvent(), 20), platform::kWaitTimeout);
    EXPECT_FALSE(ran.load());
    uint32_t code = 0;
    ASSERT_TRUE(t->GetExitCode(&code));
    EXPECT_EQ(code, platform::kThreadStillActive);

    ASSERT_TRUE(t->Resume());
    // A thread can be resumed once; the second call reports false.
    EXPECT_FALSE(t->Resume());
    ASSERT_EQ(platform::WaitFor(*t->EndedEvent(), 5000), 0);
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(seen_id, t->Id());
    EXPECT_NE(seen_id, platform::CurrentThreadId());
    ASSERT_TRUE(t->GetExitCode(&code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(t->HasEnded());
}

TEST(ThreadTest, NeverResumedThreadIsCancelledOnDestruction) {
    std::atomic<bool> ran{false};
    {
        auto t = Thread::CreateSuspended(
            [&] {
                ran = true;
                return 0u;
            },
            platform::kThreadPriorityNormal);
        ASSERT_TRUE(t);
    }
    EXPECT_FALSE(ran.load());
}

TEST(ThreadTest, RefusesBadArguments) {
    EXPECT_EQ(Thread::CreateSuspended(nullptr, platform::kThreadPriorityNormal), nullptr);
    // The body is valid here, so it is the priority value 3 that gets refused.
    EXPECT_EQ(Thread::CreateSuspended([] { return 0u; }, 3), nullptr);
}

TEST(ThreadTest, PriorityIsTheThreadsOwnNiceValue) {
    // On Linux the nice value belongs to each thread, and getpriority accepts a thread id in place
    // of a process id.
    const int own = getpriority(PRIO_PROCESS, 0);
    auto gate = platform::Event::Create(platform::Event::kManualReset);
    auto t = Thread::CreateSuspended(
        [&] {
            platform::WaitFor(*gate, -1);
            return 0u;
        },
        platform::kThreadPriorityLowest);
    ASSERT_TRUE(t);
    // This is read before Resume, so the priority must already apply to the suspended thread. 19
    // is the weakest nice value.
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(t->Id())), 19);
    EXPECT_EQ(t->GetPriority(), platform::kThreadPriorityLowest);
    // The creating thread is untouched.
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(platform::CurrentThreadId())), own);
    EXPECT_FALSE(t->SetPriority(5));
    t->Resume();
    gate->Set();
    ASSERT_EQ(platform::WaitFor(*t->EndedEvent(), 5000), 0);
    EXPECT_FALSE(t->SetPriority(platform::kThreadPriorityLowest));  // ended
}

TEST(ThreadTest, RunningThreadIsLeftWhenItsOwnerLetsGo) {
    auto gate = platform::Event::Create(platform::Event::kManualReset);
    auto started = platform::Event::Create(platform::Event::kManualReset);
    // The count is shared by the whole process, so the test compares with its starting value and
    // does not assume zero.
    const int before = Thread::AbandonedRunning();
    {
        auto t = Thread::CreateSuspended(
            [g = gate.get(), s = started.get()] {
                s->Set();
                platform::WaitFor(*g, -1);
                return 0u;
            },
            platform::kThreadPriorityNormal);
        ASSERT_TRUE(t);
        t->Resume();
        // Without this wait the owner could let go before the body runs, and the test would not
        // cover a running thread.
        ASSERT_EQ(platform::WaitFor(*started, 5000), 0);
    }
    EXPECT_EQ(Thread::AbandonedRunning(), before + 1);
    gate->Set();
    // With the Thread object gone there is no end event left to wait for, so the count is polled,
    // for about 5 seconds at most.
    for (int i = 0; i < 500 && Thread::AbandonedRunning() != before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Thread::AbandonedRunning(), before);
}

TEST(DebugOutputTest, SinkReceivesWholeTextsAndCanBeRemoved) {
    std::vector<std::string> texts;
    auto old = platform::testing::SetDebugSink([&](const std::string& t) { texts.push_back(t); });
    platform::DebugOutput("one\n");
    platform::DebugOutputFormat("[%d]Line %s\n", 12, "x");
    // The sink refers to the local `texts`, so it must be replaced before the test returns.
    platform::testing::SetDebugSink(std::move(old));
    platform::DebugOutput("");  // back to standard error; nothing visible
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "one\n");
    EXPECT_EQ(texts[1], "[12]Line x\n");
}

}  // namespace
