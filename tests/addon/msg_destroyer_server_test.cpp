/*
 * Exercises a server that listens on a local socket on its own thread and calls OnDestroy when the
 * exact stop notice arrives. Each test puts the endpoint in its own scratch folder and plays the
 * client through platform::LocalSocket. Because the server's thread runs apart from the test,
 * connections are retried and results are polled for a limited time. The tests cover which
 * messages count as the notice, how quickly a stop returns, and what happens when the endpoint
 * name is already taken.
 */
#include "addon/msg_destroyer_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/addon/addon_test_util.h"
#include "platform/debug_output.h"
#include "platform/local_socket.h"

namespace {

const char kNotice[] = "TOVI_FILTERING_STOP";

// The counter belongs to the test and is declared before the server, so it outlives it; it is
// atomic because OnDestroy runs on the server's thread.
struct CountingNotify : MsgDestroyer::CServerInterface {
    explicit CountingNotify(std::atomic<int>* calls) : calls_(calls) {}
    void OnDestroy() override { ++*calls_; }
    std::atomic<int>* calls_;
};

// Sends one message once the server listens (it starts on its own thread).
bool SendWhenListening(const std::string& path, const std::string& message, bool send = true) {
    // 500 tries, 2 ms apart, give the server's thread about a second to begin listening.
    for (int i = 0; i < 500; ++i) {
        auto client = platform::LocalSocket::Connect(path);
        // With send false a connection alone counts as success, and the client closes as it goes
        // out of scope on return.
        if (client != nullptr) return !send || client->Send(message.data(), message.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool WaitUntil(const std::function<bool()>& f) {
    // The predicate is evaluated once more after the loop, so it must bear being called
    // repeatedly.
    for (int i = 0; i < 1000 && !f(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return f();
}

TEST(MsgDestroyerServerTest, OnlyTheExactNoticeStopsAndItMayEndWithAZeroByte) {
    addontest::ScratchDir dir;
    std::string path = dir.File(MsgDestroyer::kPipeName);
    std::atomic<int> calls{0};
    MsgDestroyer::Server server(new CountingNotify(&calls), path, kNotice);
    ASSERT_TRUE(server.StartServer());
    // Each of these is ignored, and the server offers the endpoint again.
    ASSERT_TRUE(SendWhenListening(path, "", false));                    // connects, closes, writes nothing
    ASSERT_TRUE(SendWhenListening(path, std::string(kNotice) + "\n"));  // a line feed after it
    ASSERT_TRUE(SendWhenListening(path, "tovi_filtering_stop"));        // another letter case
    // 18 of the 19 characters, so the final P is lacking.
    ASSERT_TRUE(SendWhenListening(path, std::string(kNotice, 18)));
    ASSERT_TRUE(SendWhenListening(path, std::string(5000, 'A')));  // longer than a message
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls.load(), 0);
    // The explicit length 9 keeps the leading zero byte, at which a plain C string would end. What
    // follows the zero does not spoil the match.
    ASSERT_TRUE(SendWhenListening(path, std::string(kNotice) + std::string("\0trailing", 9)));
    EXPECT_TRUE(WaitUntil([&] { return calls.load() == 1; }));
    // The notice ends the server: the endpoint goes away.
    EXPECT_TRUE(WaitUntil([&] { return platform::LocalSocket::Connect(path) == nullptr; }));
    // The server has already ended by itself here; stopping it again must not notify a second
    // time.
    server.StopServer();
    EXPECT_EQ(calls.load(), 1);
}

TEST(MsgDestroyerServerTest, StopReturnsAtOnceEvenWithASilentClientConnected) {
    addontest::ScratchDir dir;
    std::string path = dir.File(MsgDestroyer::kPipeName);
    std::atomic<int> calls{0};
    {
        MsgDestroyer::Server idle(new CountingNotify(&calls), path, kNotice);
        ASSERT_TRUE(idle.StartServer());
        ASSERT_TRUE(SendWhenListening(path, "", false));
        auto start = std::chrono::steady_clock::now();
        idle.StopServer();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    }
    MsgDestroyer::Server server(new CountingNotify(&calls), path, kNotice);
    ASSERT_TRUE(server.StartServer());
    // Held in a variable because SendWhenListening would close the connection on return, and this
    // test needs it open during the stop.
    std::unique_ptr<platform::LocalSocket> silent;
    for (int i = 0; i < 500 && silent == nullptr; ++i) {
        silent = platform::LocalSocket::Connect(path);
        if (silent == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(silent, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the server now waits for its message
    auto start = std::chrono::steady_clock::now();
    server.StopServer();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(calls.load(), 0);
}

TEST(MsgDestroyerServerTest, TakenNameIsReportedOnceAndTheThreadEnds) {
    addontest::ScratchDir dir;
    std::string path = dir.File(MsgDestroyer::kPipeName);
    std::unique_ptr<platform::LocalListener> other;
    // The name is taken before the server starts, so its own attempt to listen must fail.
    ASSERT_EQ(platform::LocalListener::Listen(path, &other), platform::LocalListener::kListening);
    std::mutex m;
    std::vector<std::string> lines;
    // The sink captures the local mutex and lines by reference, so the old sink has to be put back
    // before they go. The lock is needed because the server's thread writes here.
    platform::DebugSink old = platform::testing::SetDebugSink([&](const std::string& t) {
        std::lock_guard<std::mutex> hold(m);
        lines.push_back(t);
    });
    {
        MsgDestroyer::Server server(nullptr, path, kNotice);
        // Starting still succeeds: the failure happens later on the thread and shows only in the
        // debug output.
        ASSERT_TRUE(server.StartServer());
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> hold(m);
            return !lines.empty();
        }));
        server.StopServer();
    }
    platform::testing::SetDebugSink(old);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[Error] MsgDestroyer::Server::DoWorkThread Failed !!!\n");
    EXPECT_NE(platform::LocalSocket::Connect(path), nullptr);  // the other listener is untouched
}

}  // namespace
