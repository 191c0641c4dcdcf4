// recvall and the response framing over a real socket: split and slow answers, silence, a server
// that closes, the stop flag.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/framing.h"
#include "api/socket_link.h"
#include "api/waits.h"
#include "tests/support/library_env/library_env.h"
#include "tests/support/scripted_server.h"
#include "tests/api/test_env.h"

using support::Script;
using support::ScriptedServer;

namespace {

class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        apitest::InitOnce();
        c_.waits = support::LibrarySettings().waits;
    }
    void Connect(ScriptedServer* server) {
        ASSERT_TRUE(api::CreateSocket(&c_));
        int error = 0;
        ASSERT_TRUE(api::ConnectHost(&c_, "127.0.0.1", server->port(), &error));
    }
    void TearDown() override { api::CloseConnection(&c_); }
    api::Connection c_;
    std::atomic<int32_t> stop_{0};
};

}  // namespace

TEST_F(Transport, AnswerInManySegmentsWithPauses) {
    ScriptedServer server;
    // 5 bytes, a pause, then the rest a byte at a time.
    server.Add(Script().Send("ABCDE").Pause(120).Send("FGHIJKL", 1, 3));
    Connect(&server);
    char buffer[12];
    EXPECT_EQ(api::recvall(&c_, buffer, sizeof(buffer), &stop_), 12);
    EXPECT_EQ(std::string(buffer, 12), "ABCDEFGHIJKL");
}

TEST_F(Transport, SilenceAndClosingAreFailures) {
    {
        ScriptedServer server;
        server.Add(Script().Send("ABCDE").Stall());
        Connect(&server);
        char buffer[12];
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(api::recvall(&c_, buffer, sizeof(buffer), &stop_), api::kRecvFailed);
        // The idle count runs over the whole call: 30 polls of 10 ms in the tests.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        api::CloseConnection(&c_);
    }
    {
        ScriptedServer server;
        server.Add(Script().Send("ABC").Close());
        Connect(&server);
        char buffer[12];
        EXPECT_EQ(api::recvall(&c_, buffer, sizeof(buffer), &stop_), api::kRecvFailed);
    }
}

TEST_F(Transport, UrgentDataNeitherSpinsNorStopsTheSilenceCount) {
    // An urgent byte raises the exceptional condition until it is read; the wait must still end
    // after the idle polls (a stopper bounds the test: it turns a spin into a stop result).
    {
        ScriptedServer server;
        server.Add(Script().Send("ABCDE").SendUrgent('!').Stall());
        Connect(&server);
        std::thread stopper([&] {
            for (int i = 0; i < 300 && stop_.load() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stop_.store(1);
        });
        char buffer[12];
        const int64_t got = api::recvall(&c_, buffer, sizeof(buffer), &stop_);
        stop_.store(2);
        stopper.join();
        stop_.store(0);
        EXPECT_EQ(got, api::kRecvFailed);
        api::CloseConnection(&c_);
    }
    // The ordinary bytes around an urgent one all arrive.
    ScriptedServer server;
    server.Add(Script().Send("ABCDE").SendUrgent('!').Pause(50).Send("FGHIJKL"));
    Connect(&server);
    char buffer[12];
    EXPECT_EQ(api::recvall(&c_, buffer, sizeof(buffer), &stop_), 12);
    EXPECT_EQ(std::string(buffer, 12), "ABCDEFGHIJKL");
}

TEST_F(Transport, StopFlagEndsTheWaitWithinOnePoll) {
    ScriptedServer server;
    server.Add(Script().Stall());
    Connect(&server);
    c_.waits.poll_ms = 100;  // the shipped poll: the stop must still be seen within about one poll
    c_.waits.idle_polls = 600;
    std::chrono::steady_clock::time_point stopped_at;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        stopped_at = std::chrono::steady_clock::now();
        stop_.store(1);
    });
    char buffer[12];
    const int64_t got = api::recvall(&c_, buffer, sizeof(buffer), &stop_);
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_EQ(got, api::kRecvStopped);
    EXPECT_LT(ended - stopped_at, std::chrono::milliseconds(1000));
}

TEST_F(Transport, ResponseHeaderOutcomes) {
    struct Case {
        const char* what;
        Script script;
        int32_t expected;
        bool open_after;
    };
    const Case cases[] = {
        {"good", Script().Send(ScriptedServer::ResponseHeader(7, 0)), 0, true},
        {"negative length", Script().Send(ScriptedServer::ResponseHeader(7, -1)), OSTREL_RECEIVE_FAILED, false},
        {"half a header", Script().Send(std::string("\x07\x00\x00", 3)).Close(), OSTREL_RECEIVE_FAILED, false},
        {"silence", Script().Stall(), OSTREL_RECEIVE_FAILED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server;
        server.Add(c.script);
        Connect(&server);
        api::ResponseHeader header;
        EXPECT_EQ(api::ReceiveResponseHeader(&c_, &stop_, &header), c.expected);
        EXPECT_EQ(api::IsOpen(c_), c.open_after);
        api::CloseConnection(&c_);
    }
    // A stop leaves the connection open.
    ScriptedServer server;
    server.Add(Script().Stall());
    Connect(&server);
    stop_.store(1);
    api::ResponseHeader header;
    EXPECT_EQ(api::ReceiveResponseHeader(&c_, &stop_, &header), OSTREL_STOPPED);
    EXPECT_TRUE(api::IsOpen(c_));
}

TEST_F(Transport, LongMessagesAreCutAndDrained) {
    ScriptedServer server;
    const std::string longer(25000, 'x');
    server.Add(Script().Send(longer + "next", 4096, 1));
    Connect(&server);
    char buffer[100];
    EXPECT_EQ(api::ReceiveMessage(&c_, &stop_, static_cast<int32_t>(longer.size()), buffer, sizeof(buffer)), 0);
    EXPECT_EQ(std::string(buffer), std::string(99, 'x'));
    char next[4];
    EXPECT_EQ(api::recvall(&c_, next, 4, &stop_), 4);  // still in step
    EXPECT_EQ(std::string(next, 4), "next");
}

TEST_F(Transport, SendToAClosedPeer) {
    ScriptedServer server;
    server.Add(Script().Close());
    Connect(&server);
    ASSERT_TRUE(server.WaitFinished(0));
    // The peer is gone: sends fail (no SIGPIPE) and the request reports -301 with the link closed.
    const std::string big(1 << 20, 'y');
    int32_t rc = 0;
    for (int i = 0; i < 20 && rc == 0; ++i) {
        api::Request request(api::kCmdLogging, 1);
        request.AddText(big.c_str());
        rc = api::SendRequest(&c_, request);
    }
    EXPECT_EQ(rc, OSTREL_SEND_FAILED);
    EXPECT_FALSE(api::IsOpen(c_));
}
